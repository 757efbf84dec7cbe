"""Faults the cluster tests inject on their workers (dask-worker --preload worker_faults).
A worker's read of the member at byte 1 MiB of an input whose name starts so is changed or
held, and a member stored under a name that starts so is refused with the library thread
count its task was given; every other read and member is left as it is. The fault is
keyed by the file's name and the member's range alone, so that no test depends on which
task runs first or where."""

import os
import time

from drovik.cluster import _members, _tasks

MIB = 1 << 20
CHANGED = "changed-"  # the member's first byte flipped as the worker reads it
HELD = "held-"  # the read says so in PATH.held, then waits until PATH.go exists
HOLD_SECONDS = 300  # a test that never lets go does not keep the worker for ever
THREADS = "threads-"  # the member refused with "coded on N threads"


def _faulty_read(read):
    def faulty(self):
        name = os.path.basename(self.path)
        if self.offset == MIB and name.startswith(HELD):
            open(self.path + ".held", "wb").close()
            deadline = time.monotonic() + HOLD_SECONDS
            while not os.path.exists(self.path + ".go") and time.monotonic() < deadline:
                time.sleep(0.05)
        data = read(self)
        if self.offset == MIB and name.startswith(CHANGED):
            data = bytes([data[0] ^ 1]) + data[1:]
        return data

    return faulty


def _telling_threads(compress_member):
    def telling(data, place, name, mtime, settings, threads=0):
        if name.startswith(THREADS):
            raise _members.MemberError(1, "coded on %d threads" % threads, place.index)
        return compress_member(data, place, name, mtime, settings, threads)

    return telling


def dask_setup(worker):
    _tasks.FileRange.read = _faulty_read(_tasks.FileRange.read)
    _members.compress_member = _telling_threads(_members.compress_member)
