"""Faults the cluster tests inject on their workers (dask-worker --preload worker_faults).
A worker's read of the member at byte 1 MiB of an input whose name starts so is changed or
held; every other read is left as it is. The fault is keyed by the file's name and the
member's range alone, so that no test depends on which task runs first or where."""

import os
import time

from drovik.cluster import _tasks

MIB = 1 << 20
CHANGED = "changed-"  # the member's first byte flipped as the worker reads it
HELD = "held-"  # the read says so in PATH.held, then waits until PATH.go exists
HOLD_SECONDS = 300  # a test that never lets go does not keep the worker for ever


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


def dask_setup(worker):
    _tasks.FileRange.read = _faulty_read(_tasks.FileRange.read)
