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


def cgroup_cores(root="/sys/fs/cgroup", own="/proc/self/cgroup"):
    """The cores a CPU quota leaves this process, rounded up (cgroup v2's cpu.max or v1's
    cfs quota, of its own cgroup or one above it, the smallest), or None without one. A
    container's quota does not show in the affinity mask: 2 cores on a 14-core host."""
    try:
        with open(own) as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    found = []
    for line in lines:
        parts = line.split(":", 2)
        if len(parts) != 3:
            continue
        controllers, path = parts[1], parts[2].strip("/")
        if parts[0] == "0" and controllers == "":
            folders, read = [""], _cpu_max
        elif "cpu" in controllers.split(","):
            folders, read = [controllers, "cpu", "cpu,cpuacct", "cpuacct,cpu"], _cfs_quota
        else:
            continue
        for folder in dict.fromkeys(folders):
            steps = path.split("/") if path else []
            # The process's cgroup and every one above it (a container sees its own as /).
            for depth in range(len(steps), -1, -1):
                cores = read(os.path.join(root, folder, *steps[:depth]))
                if cores:
                    found.append(cores)
    return min(found) if found else None


def _cpu_max(folder):
    try:
        with open(os.path.join(folder, "cpu.max")) as f:
            quota, period = f.read().split()[:2]
        return None if quota == "max" else max(1, -(-int(quota) // int(period)))
    except (OSError, ValueError, ZeroDivisionError):
        return None


def _cfs_quota(folder):
    try:
        with open(os.path.join(folder, "cpu.cfs_quota_us")) as f:
            quota = int(f.read())
        with open(os.path.join(folder, "cpu.cfs_period_us")) as f:
            period = int(f.read())
        return max(1, -(-quota // period)) if quota > 0 and period > 0 else None
    except (OSError, ValueError):
        return None


def worker_threads(threads=0):
    """The library threads for one task: threads when it is set, else this process's
    cores (its affinity mask, as taskset sets it, within its cgroup's CPU quota) shared
    by the tasks the worker runs at once. The archive never depends on it."""
    if threads:
        return threads
    cores = len(os.sched_getaffinity(0))
    quota = cgroup_cores()
    if quota:
        cores = min(cores, quota)
    slots = 1
    try:
        from distributed import get_worker

        slots = max(1, int(get_worker().nthreads))
    except (ImportError, ValueError, AttributeError):
        pass
    return max(1, min(256, cores // slots))


def compress_task(source, place, name, mtime, settings, threads=0):
    """(archive bytes, SHA-256 of the bytes coded): the client compares the digest with
    its own of the same range, so that a file changed under the run is caught. threads:
    the library threads (0: worker_threads' choice)."""
    data = _bytes_of(source)
    coded = _members.compress_member(data, place, name, mtime, settings,
                                     worker_threads(threads))
    return coded, hashlib.sha256(data).digest()


def decompress_task(source, index, threads=0):
    member = _bytes_of(source)
    try:
        return _members.decompress_member(member, worker_threads(threads))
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
