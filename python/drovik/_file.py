"""DrovikFile and open(): archives as file objects, in the manner of lzma.LZMAFile."""

import builtins
import errno
import io
import operator
import os

from . import _drovik, _settings
from ._info import reader_of
from ._worker import Worker

_READ_AHEAD = 4 << 20  # decoded bytes held beyond what the reader asked for


class _Reader(io.RawIOBase):
    """The decoded bytes of an archive, read from a worker that decodes it."""

    def __init__(self, worker):
        self._worker = worker
        self._position = 0

    def readable(self):
        return True

    def readinto(self, b):
        view = memoryview(b).cast("B")
        if not len(view):
            return 0
        self._worker.wait_output()
        n = self._worker.take_into(view)
        if n == 0:
            self._worker.join()  # the end, or the call's error
        self._position += n
        return n

    def tell(self):
        return self._position


class DrovikFile(io.BufferedIOBase):
    """A drovik archive opened as a binary file: reading decodes it, writing codes it.

    filename is a path (str, bytes or os.PathLike) or a binary file object. mode is "r"
    (read, the default), "w" (write, truncating), "x" (create) or "a" (append: a second
    archive after the first, which reading restores as one whole). Reading restores a
    concatenation of archives; writing takes the compress() settings. Either way memory
    stays bounded by the member size, whatever the length of the data.

    A file object written to may take fewer bytes than given (the rest is written again);
    one that takes none (write() returns 0, or None as a non-blocking stream does) fails
    the archive with StreamIOError, its cause an OSError or BlockingIOError."""

    def __init__(self, filename, mode="r", *, model=None, best=False, threads=0,
                 member_size=None, name=None, mtime=None, chunk=None, prime_chunks=None,
                 memory_limit=None, force_legacy=False):
        self._fp = None
        self._own_fp = False
        self._worker = None
        self._buffer = None
        self._writing = False
        self._written = 0
        if mode in ("r", "rb"):
            file_mode = "rb"
        elif mode in ("w", "wb", "x", "xb", "a", "ab"):
            file_mode = mode[0] + "b"
            self._writing = True
        else:
            raise ValueError(f"invalid mode: {mode!r}")
        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, file_mode)
            self._own_fp = True
            if self._writing and name is None:
                name = _default_name(filename)
        elif hasattr(filename, "read" if file_mode == "rb" else "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a str, bytes or os.PathLike object, or a file")
        try:
            if self._writing:
                fields = _settings.params(model=model, best=best, threads=threads,
                                          member_size=member_size, chunk=chunk,
                                          prime_chunks=prime_chunks, memory_limit=memory_limit)
                stored = _settings.stored_name(name)
                when = _settings.stored_time(mtime)
                self._worker = Worker(lambda readinto, write, cancel: _drovik.compress_stream(
                    readinto, write, stored, when, fields, cancel), sink=_writer_of(self._fp),
                    finish_at_exit=True)
            else:
                fields = _settings.params(threads=threads, memory_limit=memory_limit,
                                          force_legacy=force_legacy, concatenated=True)
                self._worker = Worker(lambda readinto, write, cancel: _drovik.decompress_stream(
                    readinto, write, fields, cancel), source=reader_of(self._fp),
                    output_limit=_READ_AHEAD)
                self._buffer = io.BufferedReader(_Reader(self._worker))
        except BaseException:
            if self._own_fp:
                self._fp.close()
            raise

    # --- state --------------------------------------------------------------------------

    @property
    def closed(self):
        return self._fp is None

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _check_readable(self):
        self._check_open()
        if self._writing:
            raise io.UnsupportedOperation("file not open for reading")

    def _check_writable(self):
        self._check_open()
        if not self._writing:
            raise io.UnsupportedOperation("file not open for writing")

    def readable(self):
        self._check_open()
        return not self._writing

    def writable(self):
        self._check_open()
        return self._writing

    def seekable(self):
        self._check_open()
        return False

    def fileno(self):
        self._check_open()
        return self._fp.fileno()

    def close(self):
        if self.closed:
            return
        try:
            if not self._writing:
                self._worker.abort()
            elif self._worker.interrupted:
                pass  # a Ctrl-C stopped the archive: there is nothing to finish
            else:
                self._worker.end_input()
                self._worker.join()
        finally:
            try:
                if self._own_fp:
                    self._fp.close()
            finally:
                self._fp = None
                self._buffer = None

    # --- reading ------------------------------------------------------------------------

    def read(self, size=-1):
        self._check_readable()
        return self._buffer.read(size)

    def read1(self, size=-1):
        self._check_readable()
        return self._buffer.read1(size)

    def readinto(self, b):
        self._check_readable()
        return self._buffer.readinto(b)

    def readline(self, size=-1):
        self._check_readable()
        return self._buffer.readline(size)

    def peek(self, size=-1):
        self._check_readable()
        return self._buffer.peek(size)

    def tell(self):
        self._check_open()
        if self._writing:
            return self._written
        return self._buffer.tell()

    # --- writing ------------------------------------------------------------------------

    def write(self, data):
        self._check_writable()
        with memoryview(data) as view:
            n = view.nbytes
            self._worker.raise_error()
            self._worker.feed(view.cast("B") if view.ndim != 1 or view.itemsize != 1 else view)
        self._written += n
        return n


def _writer_of(fileobj):
    """A write(memoryview) function that hands every byte to fileobj (a copy, since the
    file object may keep what it is given). A short count is retried with the rest (a view
    of the same immutable copy, not a fresh one each time); a write that takes nothing
    fails instead of being retried for ever."""

    def write_all(view):
        data = bytes(view)
        total = len(data)
        while data:
            n = _taken(fileobj.write(data), len(data), total - len(data), total)
            data = memoryview(data)[n:]

    return write_all


def _taken(n, size, done, total):
    """The count a write() of size bytes returned, checked: at least one byte and no more
    than it was given. done of total bytes of this output were written before it."""
    if n is None:  # a non-blocking raw stream that could take nothing now
        raise BlockingIOError(errno.EAGAIN, "the file object took no bytes without blocking "
                              f"({done} of {total} written)", done)
    try:
        n = operator.index(n)
    except TypeError:
        raise OSError(f"the file object's write() returned {n!r}, not a byte count") from None
    if n == 0:
        raise OSError(f"short write: the file object took 0 of {size} bytes "
                      f"({done} of {total} written)")
    if not 0 < n <= size:
        raise OSError(f"the file object's write() returned {n} for {size} bytes")
    return n


def _default_name(filename):
    # The stored name is the original's: the archive's base name less ".dvk".
    base = os.path.basename(os.fsdecode(filename))
    return base[:-4] if base.endswith(".dvk") and len(base) > 4 else base


def open(filename, mode="rb", *, encoding=None, errors=None, newline=None, **settings):
    """Opens a drovik archive in binary ("rb", "wb", "xb", "ab") or text ("rt", "wt", "xt",
    "at") mode; settings are DrovikFile's (the compress() keywords when writing). Text mode
    wraps the file in io.TextIOWrapper with encoding, errors and newline."""
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("argument 'newline' not supported in binary mode")
    binary = DrovikFile(filename, mode.replace("t", ""), **settings)
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary
