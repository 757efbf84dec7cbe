"""What the workers run: one member coded or decoded, its bytes read from a path that
the worker sees or handed over by the client. Everything here is picklable and imports
only what a worker has (this package and the library)."""

import hashlib
import os

from drovik.cluster import _members


class FileRange:
    """Bytes [offset, offset + length) of a file on a path that the workers see."""

    def __init__(self, path, offset, length):
        self.path, self.offset, self.length = path, offset, length

    def read(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read(self.length)
        if len(data) != self.length:
            raise OSError("%s: %d bytes at %d, %d read (the file changed?)"
                          % (self.path, self.length, self.offset, len(data)))
        return data


def _bytes_of(source):
    return source.read() if isinstance(source, FileRange) else source


def worker_threads():
    """The library threads for one task: this process's cores (its affinity mask, as
    taskset sets it) shared by the tasks the worker runs at once."""
    cores = len(os.sched_getaffinity(0))
    slots = 1
    try:
        from distributed import get_worker

        slots = max(1, int(get_worker().nthreads))
    except (ImportError, ValueError, AttributeError):
        pass
    return max(1, min(256, cores // slots))


def compress_task(source, place, name, mtime, settings):
    """(archive bytes, SHA-256 of the bytes coded): the client compares the digest with
    its own of the same range, so that a file changed under the run is caught."""
    data = _bytes_of(source)
    coded = _members.compress_member(data, place, name, mtime, settings, worker_threads())
    return coded, hashlib.sha256(data).digest()


def decompress_task(source, index):
    member = _bytes_of(source)
    try:
        return _members.decompress_member(member, worker_threads())
    except _members.MemberError as e:
        raise _members.MemberError(e.code, e.message, index) from None


def sees_file(path, size, mtime_ns, head_digest):
    """Whether this worker sees the client's file at path: same size, time and first bytes."""
    try:
        st = os.stat(path)
        if st.st_size != size or st.st_mtime_ns != mtime_ns:
            return False
        with open(path, "rb") as f:
            return hashlib.sha256(f.read(65536)).hexdigest() == head_digest
    except OSError:
        return False
