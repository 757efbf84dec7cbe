"""Large files compressed, decompressed and tested on a Dask cluster.

Every member of an archive (a run of member_size bytes of the original, coded on its own)
is one Dask task. The client hands members to the workers, writes the results to the
output in order as they arrive, holding no more than about two members per worker at a
time, and computes the whole original's SHA-256 itself. The archive is byte-identical
to what `dvk` writes on one machine for the same input, name, time and settings: by
default `dvk -6`'s archive (model 2 in 64 MiB members), and for
preset=N (python3 -m drovik.cluster --preset N) `dvk -N`'s.

    from distributed import Client
    import drovik.cluster

    with Client("tcp://scheduler:8786") as client:
        drovik.cluster.compress_file(client, "big.tar", "big.tar.dvk")
        drovik.cluster.test_file(client, "big.tar.dvk")
        drovik.cluster.decompress_file(client, "big.tar.dvk", "big.tar")

Workers read their member's byte range from the input when it is on a path they all see
(a shared file system); otherwise the client reads it and sends it along with the task.
shared=None (the default) asks the workers whether they see the path; True or False
decides. Each member's SHA-256 as its worker coded it is compared with the client's of
the same range, so that a file changed under the run fails it. A worker that dies mid-run
has its tasks rerun on the others by the scheduler; the archive is the same. A cluster
without any worker for timeout seconds, or a lost scheduler, fails the run. Start workers
with one thread each (`dask-worker --nthreads 1`): a task codes its member on all the
worker's cores (its affinity mask within its cgroup's CPU quota, shared by the worker's
threads), or on threads=N library threads; the archive is the same either way.
"""

from __future__ import annotations

import asyncio
import hashlib
import os
import tempfile
import threading
import time
import uuid
import warnings
from concurrent.futures import CancelledError
from dataclasses import dataclass
from typing import TYPE_CHECKING, Optional

from drovik import _settings
from drovik.cluster import _members, _tasks
from drovik.cluster._members import HEAD_BYTES, MemberError, Place, Settings
from drovik.cluster._progress import Bar
from drovik.errors import Error

if TYPE_CHECKING:
    from distributed import Client

__all__ = [
    "DEFAULT_MEMBER_SIZE", "DEFAULT_TIMEOUT", "ClusterError", "OutputExists", "Summary",
    "check_address", "connect", "compress_file", "decompress_file", "test_file",
]

MIB = 1 << 20
DEFAULT_MEMBER_SIZE = 64 * MIB  # level 6's, model 2's members
MEMBER_SIZE_MIN = MIB
MEMBER_SIZE_MAX = (1 << 31) - 1
READ_PIECE = 8 * MIB
DEFAULT_TIMEOUT = 60  # seconds a run goes on without any worker before it fails
POLL_SECONDS = 0.5  # how often a waiting run looks at the workers
THREADS_MAX = 256  # library threads one task may ask for
ADDRESS_SCHEMES = ("tcp", "tls", "ws", "wss", "ucx")  # Dask's, each with a host and port


class ClusterError(Exception):
    """A run that failed: member is the index of the member at fault when one is, code the
    library's drovik_status when the library refused."""

    def __init__(self, message, member=None, code=None):
        super().__init__(message)
        self.member = member
        self.code = code


class OutputExists(ClusterError):
    """The output is there already and force was not given; path is the output's."""

    def __init__(self, path):
        super().__init__("%s exists (force=True to overwrite)" % path)
        self.path = path


@dataclass(frozen=True)
class Summary:
    """What a run did: members and original bytes, archive bytes, whether workers read
    the file themselves, and the wall time."""

    members: int
    original_size: int
    archive_size: int
    shared: bool
    seconds: float


def check_address(address: str) -> None:
    """ClusterError unless address is a Dask scheduler's: [SCHEME://]HOST:PORT (tcp when
    no scheme is given), or inproc://NAME."""
    scheme, sep, rest = address.partition("://")
    if not sep:
        scheme, rest = "tcp", address
    if scheme == "inproc":
        return
    if scheme not in ADDRESS_SCHEMES:
        raise ClusterError("scheduler address %r: unknown scheme %r (%s or inproc)"
                           % (address, scheme, ", ".join(ADDRESS_SCHEMES)))
    host, colon, port = rest.rpartition(":")
    if not colon or rest.endswith("]"):  # an IPv6 host in brackets has colons of its own
        raise ClusterError("scheduler address %r has no port (as in tcp://10.0.0.1:8786)"
                           % address)
    if not host:
        raise ClusterError("scheduler address %r has no host" % address)
    if not port.isdigit() or not 0 < int(port) < 65536:
        raise ClusterError("scheduler address %r: bad port %r (1 .. 65535)" % (address, port))


def connect(address: str, timeout: float = 5) -> "Client":
    """A Client of the scheduler at address, or ClusterError when address is not one
    (check_address) or it cannot be reached within timeout seconds."""
    from distributed import Client

    check_address(address)
    try:
        return Client(address, timeout=timeout)
    except (OSError, TimeoutError) as e:
        raise ClusterError("cannot reach the Dask scheduler at %s within %g s (%s)"
                           % (address, timeout, e)) from None


# ---- what every run shares ----


class _Workers:
    """The cluster's workers as a run sees them. A run fails, rather than waits for ever,
    once the cluster has had no worker for timeout seconds or has lost its scheduler;
    total() gives the run's member count for the message."""

    def __init__(self, client, timeout, total):
        self.client, self.timeout, self.total = client, timeout, total
        self.missing_since = None

    def lost(self, done):
        return ClusterError("lost the Dask scheduler (%d of %d members done)"
                            % (done, self.total()))

    def threads(self, done):
        """Worker threads now (0: none); ClusterError once there has been none for
        timeout seconds or the scheduler is gone."""
        if self.client.status != "running":  # "connecting" once the scheduler went away
            raise self.lost(done)
        try:
            threads = sum(self.client.nthreads().values())
        except OSError:
            raise self.lost(done) from None
        now = time.monotonic()
        if threads:
            self.missing_since = None
        elif self.missing_since is None:
            self.missing_since = now
        elif now - self.missing_since >= self.timeout:
            raise ClusterError("no Dask workers for %g s (%d of %d members done)"
                               % (self.timeout, done, self.total()))
        return threads

    def slots(self):
        """Tasks the cluster runs at once, after waiting for a first worker."""
        while True:
            threads = self.threads(0)
            if threads:
                return threads
            time.sleep(min(POLL_SECONDS, self.timeout))

    def result(self, future, done):
        """The future's result, watching the workers meanwhile."""
        while True:
            try:
                return future.result(timeout=POLL_SECONDS)
            except (TimeoutError, asyncio.TimeoutError):  # the same class from Python 3.11
                if future.done():  # the task's own TimeoutError
                    return future.result()
            except CancelledError:
                if self.client.status != "running":
                    raise self.lost(done) from None
                raise
            except OSError:
                if future.status == "error":  # the task's own
                    raise
                # The scheduler went away while the result came: the client says so soon.
            self.threads(done)


def _workers_see(client, workers, path):
    """True when every worker sees the client's file at path (same size, time, first bytes)."""
    st = os.stat(path)
    with open(path, "rb") as f:
        head = hashlib.sha256(f.read(65536)).hexdigest()
    workers.slots()
    seen = client.run(_tasks.sees_file, path, st.st_size, st.st_mtime_ns, head)
    return bool(seen) and all(seen.values())


class _Output:
    """A temporary file beside path, renamed to path by commit and removed otherwise. Its
    failures name path alone: the temporary file's name means nothing to the caller."""

    def __init__(self, path, force):
        self.path = path
        self.temp = None
        if os.path.lexists(path) and not force:
            raise OutputExists(path)
        folder = os.path.dirname(os.path.abspath(path))
        try:
            fd, self.temp = tempfile.mkstemp(dir=folder,
                                             prefix="." + os.path.basename(path) + ".",
                                             suffix=".part")
        except OSError as e:
            raise self._failed(e) from None
        self.file = os.fdopen(fd, "wb")
        self.bytes = 0

    def _failed(self, e):
        return ClusterError("cannot write %s (%s)" % (self.path, e.strerror or e))

    def write(self, data):
        try:
            self.file.write(data)
        except OSError as e:
            raise self._failed(e) from None
        self.bytes += len(data)

    def commit(self):
        try:
            self.file.close()
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(self.temp, 0o666 & ~umask)
            os.replace(self.temp, self.path)
        except OSError as e:
            raise self._failed(e) from None
        self.temp = None

    def abort(self):
        if self.temp is not None:
            try:
                self.file.close()
            except OSError:
                pass
            try:
                os.unlink(self.temp)
            except FileNotFoundError:
                pass
            self.temp = None


def _failure(e, member=None):
    """The ClusterError for an exception out of a task or the client's own work."""
    if isinstance(e, ClusterError):
        return e
    if isinstance(e, MemberError):
        index = e.index if e.index is not None else member
        where = "member %d: " % index if index is not None else ""
        return ClusterError(where + e.message, index, e.code)
    where = "member %d: " % member if member is not None else ""
    return ClusterError("%s%s: %s" % (where, type(e).__name__, e), member)


class _Window:
    """Futures in index order, at most size of them at once, each result taken in turn."""

    def __init__(self, client, workers, size, what):
        self.client, self.workers, self.size, self.what = client, workers, size, what
        self.token = uuid.uuid4().hex[:8]
        self.futures = {}
        self.next_result = 0

    def room(self, index):
        return index - self.next_result < self.size

    def submit(self, index, fn, *args):
        # Earlier members first, so that the output goes on while later ones are coded.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)  # a member is a large argument
            self.futures[index] = self.client.submit(
                fn, *args, key="%s-%s-%d" % (self.what, self.token, index), pure=False,
                priority=-index)

    def take(self):
        index = self.next_result
        future = self.futures.pop(index)
        try:
            result = self.workers.result(future, index)
        except ClusterError:
            raise
        except Exception as e:
            raise _failure(e, index) from None
        finally:
            future.release()
        self.next_result += 1
        return result

    def cancel(self):
        """Drops the members still out, quietly: this runs on the way out of a failed or
        interrupted run, when the scheduler may be gone."""
        futures = list(self.futures.values())
        self.futures.clear()
        if futures and self.client.status == "running":
            try:
                self.client.cancel(futures)
            except Exception:
                pass


def _check_member_size(member_size):
    if not MEMBER_SIZE_MIN <= member_size <= MEMBER_SIZE_MAX:
        raise ClusterError("member_size must be 1 MiB .. 2 GiB - 1, not %d" % member_size)


# ---- compression ----


def compress_file(client: "Client", input: str, output: str, *, preset: Optional[int] = None,
                  member_size: Optional[int] = None, model: Optional[int] = None,
                  chunk: Optional[int] = None, prime_chunks: int = 0, best: bool = False,
                  name: Optional[str] = None, mtime: Optional[float] = None,
                  shared: Optional[bool] = None, force: bool = False,
                  progress: Optional[bool] = None, window: Optional[int] = None,
                  timeout: float = DEFAULT_TIMEOUT, threads: int = 0) -> Summary:
    """Compresses the file input into the archive output on the cluster of client.

    The archive is byte-identical to `dvk -N` for preset=N (None: 6, dvk's default, model 2
    in 64 MiB members; N | drovik.PRESET_EXTREME: `dvk -N -e`); member_size, model, chunk
    and best, when given, replace the level's (as dvk's --member-size, --model, --chunk);
    the member size comes from these alone, never from the cluster. name (default:
    input's base name) and mtime (default: input's) are
    stored as drovik stores them. shared: None asks the workers whether they see input's
    path, True has them read it, False sends them the bytes. progress: None shows a bar
    when stderr is a terminal, True or False decides. window: members handed out at
    once (default two per worker thread). timeout: seconds without any worker before the
    run fails. threads: library threads per task (0: the worker's cores over its thread
    count); never a byte of the archive. Each member's SHA-256 as its worker coded it is
    compared with the client's of the same range, so that an input changed under the run
    fails it. Returns a Summary; on failure raises ClusterError (OutputExists for an
    output that is there without force) and leaves nothing under output's name."""
    try:
        level = _settings.compression_params(preset=preset)
    except (Error, TypeError) as e:
        raise ClusterError(str(e)) from None
    member_size = level["member_size"] if member_size is None else member_size
    model = level["model"] if model is None else model
    chunk = level["chunk"] if chunk is None else chunk
    best = best or bool(level["best"])
    _check_member_size(member_size)
    _check_timeout(timeout)
    _check_threads(threads)
    started = time.monotonic()
    path = os.path.abspath(input)
    st = os.stat(path)
    size = st.st_size
    name = os.path.basename(input) if name is None else name
    mtime = st.st_mtime_ns // 1_000_000_000 if mtime is None else int(mtime)
    settings = Settings(member_size=member_size, chunk=chunk, prime_chunks=prime_chunks,
                        best=bool(best), model=model or 0)
    count = max(1, -(-size // member_size))
    try:
        _members.params(settings)  # refused here rather than on every worker
    except MemberError as e:
        raise ClusterError(e.message, code=e.code) from None
    workers = _Workers(client, timeout, lambda: count)
    if shared is None:
        shared = _workers_see(client, workers, path)
    window = _Window(client, workers, window or 2 * workers.slots(), "compress_member")
    bar = Bar("compress", count, size, shown=progress)
    out = hasher = None
    try:
        out = _Output(output, force)
        hasher = _ClientDigests(path, member_size, shared)
        coded = []  # each member's SHA-256 as its worker coded it
        with open(path, "rb") as f:
            submitted = 0
            written = 0
            while written < count:
                while submitted < count and window.room(submitted):
                    last = submitted == count - 1
                    offset = submitted * member_size
                    length = min(member_size, size - offset)
                    data = None if shared else _read_exact(f, length, path)
                    if not shared:
                        hasher.add_member(data)
                    if last and not hasher.ready():
                        if window.next_result < submitted:
                            break  # results first: the digest comes meanwhile
                    digest = hasher.digest(size) if last else bytes(32)
                    place = Place(submitted, last, offset, size if last else 0, digest, 0)
                    source = _tasks.FileRange(path, offset, length) if shared else data
                    window.submit(submitted, _tasks.compress_task, source, place, name, mtime,
                                  settings, threads)
                    data = source = None
                    submitted += 1
                member, sha = window.take()
                coded.append(sha)
                hasher.compare(coded)
                out.write(member)
                member = None
                written += 1
                bar.update(written, min(size, written * member_size))
        hasher.close()
        hasher.compare(coded)
        now = os.stat(path)
        if (now.st_size, now.st_mtime_ns) != (st.st_size, st.st_mtime_ns):
            raise ClusterError("%s changed while it was compressed" % path)
        out.commit()
    except BaseException as e:
        _clean_up(out, window, hasher)
        bar.close()
        if isinstance(e, Exception):
            raise _failure(e) from None
        raise
    bar.update(count, size, force=True)
    bar.close()
    return Summary(count, size, out.bytes, shared, time.monotonic() - started)


def _check_threads(threads):
    if isinstance(threads, bool) or not isinstance(threads, int) or \
            not 0 <= threads <= THREADS_MAX:
        raise ClusterError("threads must be 0 .. %d, not %r" % (THREADS_MAX, threads))


def _check_timeout(timeout):
    if not timeout > 0:
        raise ClusterError("timeout must be a positive number of seconds, not %r" % (timeout,))


def _clean_up(out, window, hasher=None):
    """What a failed or interrupted run undoes, the output first: nothing it does
    afterwards may keep the temporary file."""
    if out is not None:
        out.abort()
    window.cancel()
    if hasher is not None:
        hasher.close()


def _read_exact(f, length, path):
    data = f.read(length)
    if len(data) != length:
        raise ClusterError("%s: shorter than it was (the file changed while it was read)" % path)
    return data


class _ClientDigests:
    """The client's SHA-256 of the whole original and of each member's range: from the
    members as the client reads them, or, when the workers read the file themselves,
    from a pass of the client's own over it on a thread of its own while the members are
    coded."""

    def __init__(self, path, member_size, own_pass):
        self.sha = hashlib.sha256()
        self.path = path
        self.member_size = member_size
        self.bytes = 0
        self.members = []  # in index order; the own pass appends as it goes
        self.compared = 0
        self.error = None
        self.thread = None
        self.stop = False
        if own_pass:
            self.thread = threading.Thread(target=self._read, args=(path,), daemon=True)
            self.thread.start()

    def _read(self, path):
        try:
            with open(path, "rb") as f:
                while not self.stop:
                    member = hashlib.sha256()
                    left = self.member_size
                    while left and not self.stop:
                        piece = f.read(min(READ_PIECE, left))
                        if not piece:
                            break
                        member.update(piece)
                        self.sha.update(piece)
                        self.bytes += len(piece)
                        left -= len(piece)
                    if left == self.member_size and self.members:
                        break  # the end, right after a full member
                    self.members.append(member.digest())
                    if left:
                        break
        except OSError as e:
            self.error = e

    def add_member(self, data):
        self.sha.update(data)
        self.bytes += len(data)
        self.members.append(hashlib.sha256(data).digest())

    def compare(self, coded):
        """Fails the run at the first member whose bytes as coded (coded[k], from its
        worker) differ from the client's, as far as both are known."""
        known = min(len(coded), len(self.members))
        while self.compared < known:
            k = self.compared
            if coded[k] != self.members[k]:
                raise ClusterError("input changed while it was compressed (member %d)" % k, k)
            self.compared += 1

    def ready(self):
        return self.thread is None or not self.thread.is_alive()

    def digest(self, size):
        """The digest of the size bytes the members hold."""
        if self.thread is not None:
            self.thread.join()
            if self.error is not None:
                raise ClusterError("cannot read %s (%s)" % (self.path, self.error))
        if self.bytes != size:
            raise ClusterError("%s: %d bytes read, not %d (the file changed while it was read)"
                               % (self.path, self.bytes, size))
        return self.sha.digest()

    def close(self):
        self.stop = True
        if self.thread is not None:
            self.thread.join()


# ---- decompression and test ----


def decompress_file(client: "Client", input: str, output: str, *,
                    shared: Optional[bool] = None, force: bool = False,
                    progress: Optional[bool] = None, window: Optional[int] = None,
                    timeout: float = DEFAULT_TIMEOUT, threads: int = 0) -> Summary:
    """Restores the archive input into output on the cluster of client: members decoded on
    the workers, written in order, the whole original's SHA-256 checked at the end. A
    damaged member fails the run with ClusterError naming the member (its .member), and
    nothing is left under output's name; so does a cluster without any worker for timeout
    seconds. threads: library threads per task, as in compress_file. Returns a Summary."""
    return _walk(client, input, output, shared, force, progress, window, timeout, threads)


def test_file(client: "Client", input: str, *, shared: Optional[bool] = None,
              progress: Optional[bool] = None, window: Optional[int] = None,
              timeout: float = DEFAULT_TIMEOUT, threads: int = 0) -> Summary:
    """Decodes and checks the archive input on the cluster of client as decompress_file
    does, writing nothing. Returns a Summary; raises ClusterError naming a damaged member."""
    return _walk(client, input, None, shared, False, progress, window, timeout, threads)


class _Members:
    """The members of an archive file one after another, placed by their headers alone."""

    def __init__(self, f, path, size):
        self.f, self.path, self.size = f, path, size
        self.pos = 0
        self.index = 0
        self.done = False

    def next(self):
        if self.pos >= self.size:
            raise ClusterError("corrupt archive: member %d is missing (the archive ends early)"
                               % self.index, self.index)
        self.f.seek(self.pos)
        try:
            place = _members.member_head(self.f.read(HEAD_BYTES))
        except MemberError as e:
            raise ClusterError("member %d: %s" % (self.index, e.message), self.index,
                               e.code) from None
        if place.index != self.index:
            raise ClusterError(
                "corrupt archive: member %d found where member %d belongs (a member is "
                "missing, repeated or out of order)" % (place.index, self.index), self.index)
        if self.pos + place.archive_size > self.size:
            raise ClusterError("corrupt archive: member %d is truncated" % self.index,
                               self.index)
        at = self.pos
        self.pos += place.archive_size
        self.index += 1
        if place.last:
            self.done = True
            if self.pos != self.size:
                raise ClusterError("corrupt archive: trailing bytes after the last member",
                                   place.index)
        return at, place

    def count(self):
        """The members the headers place, read on from here without moving the walk (for
        a message: a header that does not place its member ends the count)."""
        pos, index, last = self.pos, self.index, self.done
        while not last and pos < self.size:
            self.f.seek(pos)
            try:
                place = _members.member_head(self.f.read(HEAD_BYTES))
            except MemberError:
                break
            if place.archive_size <= 0:
                break
            pos += place.archive_size
            index += 1
            last = place.last
        return index


def _walk(client, input, output, shared, force, progress, window_size, timeout, threads):
    _check_timeout(timeout)
    _check_threads(threads)
    started = time.monotonic()
    path = os.path.abspath(input)
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        walk = _Members(f, path, size)
        return _walk_members(client, walk, output, shared, force, progress, window_size,
                             timeout, started, threads)


def _walk_members(client, walk, output, shared, force, progress, window_size, timeout,
                  started, threads):
    path, size, f = walk.path, walk.size, walk.f
    workers = _Workers(client, timeout, walk.count)
    if shared is None:
        shared = _workers_see(client, workers, path)
    window = _Window(client, workers, window_size or 2 * workers.slots(),
                     "decompress_member" if output is not None else "test_member")
    out = None
    bar = Bar("decompress" if output is not None else "test", 0, size, shown=progress)
    whole = hashlib.sha256()
    expected = []  # the places read from the headers, in order
    restored = 0
    consumed = 0  # archive bytes of the members taken
    try:
        out = _Output(output, force) if output is not None else None
        taken = 0
        while not walk.done or taken < len(expected):
            while not walk.done and window.room(len(expected)):
                at, place = walk.next()
                if shared:
                    source = _tasks.FileRange(path, at, place.archive_size)
                else:
                    f.seek(at)
                    source = _read_exact(f, place.archive_size, path)
                window.submit(place.index, _tasks.decompress_task, source, place.index,
                              threads)
                expected.append(place)
                source = None
            data, place = window.take()
            head = expected[taken]
            if (place.index, place.offset, place.last) != (head.index, head.offset,
                                                           head.last):
                raise ClusterError("corrupt archive: member %d's header changed" % taken,
                                   taken)
            if place.offset != restored:
                raise ClusterError("corrupt archive: member %d starts at byte %d of the "
                                   "original, not at %d" % (taken, place.offset, restored),
                                   taken)
            whole.update(data)
            restored += len(data)
            if out is not None:
                out.write(data)
            data = None
            taken += 1
            consumed += head.archive_size
            bar.members = len(expected) if walk.done else len(expected) + 1
            bar.update(taken, consumed)
        last = expected[-1]
        if last.total_size != restored or whole.digest() != last.total_sha256:
            raise ClusterError("corrupt archive: SHA-256 mismatch over the whole original",
                               last.index)
        if out is not None:
            out.commit()
    except BaseException as e:
        _clean_up(out, window)
        bar.close()
        if isinstance(e, Exception):
            raise _failure(e) from None
        raise
    bar.update(len(expected), size, force=True)
    bar.close()
    return Summary(len(expected), restored, size, shared, time.monotonic() - started)

