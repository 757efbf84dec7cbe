"""DrovikFile and open(): archives as file objects, in the manner of lzma.LZMAFile."""

from __future__ import annotations

import bisect
import builtins
import errno
import io
import operator
import os
import sys
import threading
import typing
from typing import Any, BinaryIO, Optional, Union

from . import _drovik, _settings
from ._info import reader_of
from ._worker import Worker
from .errors import CancelledError, CorruptError, Error

_READ_AHEAD = 4 << 20  # decoded bytes held beyond what the reader asked for
_MEMBER_HEAD = 140  # bytes of a member's header that always hold its fixed part
_SKIP = 1 << 20  # decoded bytes discarded at a time by a forward seek


class _Place(typing.NamedTuple):
    """Where one member starts: in the decoded bytes and in the file."""

    offset: int  # of its first decoded byte, in the decoded bytes of the whole file
    position: int  # of its header in the file
    length: int  # its bytes in the file, header included
    index: int  # its number within its own archive (0 starts an archive)


class _SharedFile:
    """A file object that seeks, read from several places at once: the decoding worker's
    stream, the walk over the member heads and the members decoded on their own. Every
    read seeks to its reader's own position first, under one lock."""

    def __init__(self, fp):
        self._fp = fp
        self._readinto = reader_of(fp)
        self._lock = threading.Lock()

    def reader_at(self, position: int):
        """A readinto(memoryview) function that reads on from position."""
        at = [position]

        def readinto(view):
            with self._lock:
                self._fp.seek(at[0])
                n = self._readinto(view)
            if n:
                at[0] += n
            return n

        return readinto

    def read_at(self, position: int, size: int) -> bytes:
        """Up to size bytes from position (fewer only at the end of the file)."""
        data = bytearray(size)
        read = self.reader_at(position)
        done = 0
        while done < size:
            n = read(memoryview(data)[done:])
            if not n:
                break
            done += n
        return bytes(data[:done])

    def size(self) -> int:
        with self._lock:
            return self._fp.seek(0, io.SEEK_END)


def _member_places(fp: _SharedFile,
                   start: int) -> typing.Optional[typing.Tuple[typing.List[_Place], int]]:
    """The places of the members of the archives in fp from start to the end, read from
    their heads alone, and the decoded size of them all; None when a head cannot be read (a
    bare inner archive or an older generation has none) or the heads do not tell one whole
    archive after another to the end of the file."""
    end = fp.size()
    places = []
    done = 0  # decoded bytes of the archives before this one
    position = start
    expected = 0
    while position < end:
        try:
            index, last, offset, total_size, _, size = _drovik.member_head(
                fp.read_at(position, _MEMBER_HEAD))
        except Error:
            return None
        if (index != expected or size <= 0 or position + size > end
                or (places and done + offset < places[-1].offset)):
            return None
        places.append(_Place(done + offset, position, size, index))
        position += size
        expected = 0 if last else index + 1
        if last:
            done += total_size
    if not places or expected != 0:
        return None
    return places, done


class _Reader(io.RawIOBase):
    """The decoded bytes of the archives in a file object, read in order from a worker that
    decodes them as a stream.

    When the file object seeks, so does this reader, as lzma's does: forward by decoding
    and dropping bytes; backward by decoding again from the member that holds the target,
    which the member heads tell (when the archives have none, from the start). A member
    other than an archive's first is decoded on its own and checked against its own
    CRC-32s and SHA-256, as are the ones after it in its archive; the archives after that
    are read as a stream again, with every check."""

    def __init__(self, fp, fields: dict):
        self._fp = fp
        self._fields = fields
        self._member_fields = {k: v for k, v in fields.items() if k != "concatenated"}
        self._seekable = _file_seeks(fp)
        self._start = fp.tell() if self._seekable else 0
        self._shared = _SharedFile(fp) if self._seekable else None
        self._known_places = None  # (places, decoded size) once read; False when none
        self._size = None  # the decoded size, once known
        self._position = 0
        self._worker = None  # the stream being decoded, or None
        self._pending = memoryview(b"")  # decoded bytes of a member decoded on its own
        self._next_member = None  # the index in places of the next member decoded on its own
        self._begin_stream(self._start, 0)

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._seekable

    def tell(self) -> int:
        return self._position

    def readinto(self, b) -> int:
        view = memoryview(b).cast("B")
        if not len(view):
            return 0
        if self._worker is not None and self._worker.interrupted:
            # A Ctrl-C stopped the decoder; a file that seeks picks up where it was.
            if not self._seekable:
                raise CancelledError("reading was interrupted", _drovik.E_CANCELLED)
            position = self._position
            self._restart(position)
            self._skip_to(position)
        while True:
            if self._pending:
                n = min(len(view), len(self._pending))
                view[:n] = self._pending[:n]
                self._pending = self._pending[n:]
                self._position += n
                return n
            if self._next_member is not None:
                self._decode_next_member()
                continue
            if self._worker is None:
                return 0
            self._worker.wait_output()
            n = self._worker.take_into(view)
            if n == 0:
                self._worker.join()  # the end, or the call's error
                self._worker = None
                self._size = self._position
            self._position += n
            return n

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._position + offset
        elif whence == io.SEEK_END:
            target = self._decoded_size() + offset
        else:
            raise ValueError(f"invalid whence ({whence!r}, should be 0, 1 or 2)")
        target = max(target, 0)  # as lzma's files do, a seek stops at the start or the end
        if target < self._position:
            self._restart(target)
        self._skip_to(target)
        return self._position

    def _skip_to(self, target: int) -> None:
        """Decodes and drops bytes up to target, or to the end when that comes first."""
        scratch = None
        while self._position < target:
            if scratch is None:
                scratch = memoryview(bytearray(min(_SKIP, target - self._position)))
            if not self.readinto(scratch[:target - self._position]):
                break

    def stop(self) -> None:
        """Ends the decoding under way, if any."""
        if self._worker is not None:
            self._worker.abort()
            self._worker = None
        self._pending = memoryview(b"")
        self._next_member = None

    # --- where decoding starts ----------------------------------------------------------

    @property
    def _places(self):
        """The members' places, read from their heads when first asked for (a seek back or
        from the end), so that reading straight through reads nothing else."""
        if self._known_places is None:
            self._known_places = (self._seekable and _member_places(self._shared, self._start)
                                  or False)
        return self._known_places

    def _begin_stream(self, position: int, offset: int) -> None:
        fields = self._fields
        source = self._shared.reader_at(position) if self._seekable else reader_of(self._fp)
        self._position = offset
        self._worker = Worker(lambda readinto, write, cancel: _drovik.decompress_stream(
            readinto, write, fields, cancel), source=source, output_limit=_READ_AHEAD)

    def _decoded_size(self) -> int:
        if self._size is None:
            if self._places:
                self._size = self._places[1]
            else:
                self._skip_to(sys.maxsize)  # no heads to tell: decode to the end
        return self._size

    def _restart(self, target: int) -> None:
        """Decoding starts again at the last member that starts at or before target."""
        if not self._seekable:
            raise io.UnsupportedOperation("the underlying file object does not support seeking")
        self.stop()
        if not self._places:
            self._begin_stream(self._start, 0)
            return
        places = self._places[0]
        i = max(bisect.bisect_right([p.offset for p in places], target) - 1, 0)
        if places[i].index == 0:
            self._begin_stream(places[i].position, places[i].offset)
        else:
            self._position = places[i].offset
            self._next_member = i

    def _decode_next_member(self) -> None:
        places = self._places[0]
        i = self._next_member
        here = places[i]
        following = places[i + 1] if i + 1 < len(places) else None
        member = self._shared.read_at(here.position, here.length)
        if len(member) < here.length:
            raise CorruptError("the archive ends inside a member", _drovik.E_CORRUPT)
        data, _ = _drovik.decompress_member(member, self._member_fields)
        self._pending = memoryview(data)
        if following is None:
            self._next_member = None
            self._size = here.offset + len(data)
        elif following.index == 0:  # the next archive: a stream again
            self._next_member = None
            self._begin_stream(following.position, here.offset + len(data))
            self._position = here.offset  # the pending bytes come first
        else:
            self._next_member = i + 1


def _file_seeks(fp) -> bool:
    try:
        return bool(fp.seekable())
    except (AttributeError, ValueError, OSError):
        return False


class DrovikFile(io.BufferedIOBase):
    """A drovik archive opened as a binary file: reading decodes it, writing codes it.

    filename is a path (str, bytes or os.PathLike) or a binary file object. mode is "r"
    (read, the default), "w" (write, truncating), "x" (create) or "a" (append: a second
    archive after the first, which reading restores as one whole). Reading restores a
    concatenation of archives; writing takes the compress() settings (preset=None: dvk's
    default, level 6, model 2 in 64 MiB members). Either way memory stays bounded by the
    member size, whatever the length of the data.

    A file object written to may take fewer bytes than given (the rest is written again);
    one that takes none (write() returns 0, or None as a non-blocking stream does) fails
    the archive with StreamIOError, its cause an OSError or BlockingIOError."""

    def __init__(self, filename, mode="r", *, preset=None, model=None, best=False, threads=0,
                 member_size=None, name=None, mtime=None, chunk=None, prime_chunks=None,
                 memory_limit=None, force_legacy=False):
        self._fp = None
        self._own_fp = False
        self._worker = None
        self._reader = None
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
                fields = _settings.compression_params(
                    preset=preset, model=model, best=best, threads=threads,
                    member_size=member_size, chunk=chunk, prime_chunks=prime_chunks,
                    memory_limit=memory_limit)
                stored = _settings.stored_name(name)
                when = _settings.stored_time(mtime)
                self._worker = Worker(lambda readinto, write, cancel: _drovik.compress_stream(
                    readinto, write, stored, when, fields, cancel), sink=_writer_of(self._fp),
                    finish_at_exit=True)
            else:
                fields = _settings.params(threads=threads, memory_limit=memory_limit,
                                          force_legacy=force_legacy, concatenated=True)
                self._reader = _Reader(self._fp, fields)
                self._buffer = io.BufferedReader(self._reader)
        except BaseException:
            if self._own_fp:
                self._fp.close()
            raise

    # --- state --------------------------------------------------------------------------

    @property
    def closed(self) -> bool:
        """True once close() has been called."""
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

    def readable(self) -> bool:
        """True in read mode."""
        self._check_open()
        return not self._writing

    def writable(self) -> bool:
        """True in a writing mode ("w", "x", "a")."""
        self._check_open()
        return self._writing

    def seekable(self) -> bool:
        """True when reading and the underlying file object seeks (then seek() does)."""
        self._check_open()
        return not self._writing and self._reader.seekable()

    def fileno(self) -> int:
        """The file descriptor of the underlying file."""
        self._check_open()
        return self._fp.fileno()

    def close(self) -> None:
        """Ends the file: writing codes the rest of the input and writes the archive's end;
        reading stops the decoding. A file object given by the caller is left open."""
        if self.closed:
            return
        try:
            if not self._writing:
                self._reader.stop()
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

    def read(self, size: Optional[int] = -1) -> bytes:
        """At most size decoded bytes (all that remain for a negative size or None)."""
        self._check_readable()
        return self._buffer.read(size)

    def read1(self, size: int = -1) -> bytes:
        """Decoded bytes with at most one read of the decoder's output."""
        self._check_readable()
        return self._buffer.read1(size)

    def readinto(self, b: Union[bytearray, memoryview]) -> int:
        """Reads decoded bytes into b; returns how many (0 at the end)."""
        self._check_readable()
        return self._buffer.readinto(b)

    def readline(self, size: Optional[int] = -1) -> bytes:
        """One line of decoded bytes, with its newline (at most size bytes)."""
        self._check_readable()
        return self._buffer.readline(size)

    def peek(self, size: int = -1) -> bytes:
        """Decoded bytes ahead, without moving the position."""
        self._check_readable()
        return self._buffer.peek(size)

    def tell(self) -> int:
        """The position in the decoded bytes (reading) or the bytes written (writing)."""
        self._check_open()
        if self._writing:
            return self._written
        return self._buffer.tell()

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Moves to offset in the decoded bytes, from the start (whence 0), the current
        position (1) or the end (2), and returns the new position. As in lzma, forward is
        decoded and dropped, backward decodes again from the member that holds offset (or
        from the start), and a seek stops at the start or the end. Only in reading, and
        only when the underlying file object seeks."""
        self._check_open()
        if self._writing:
            raise io.UnsupportedOperation("seeking is only supported on files open for reading")
        if not self.seekable():
            raise io.UnsupportedOperation("the underlying file object does not support seeking")
        return self._buffer.seek(offset, whence)

    # --- writing ------------------------------------------------------------------------

    def write(self, data: Union[bytes, bytearray, memoryview]) -> int:
        """Takes data for the archive; returns its length in bytes."""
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


def open(filename: Union[str, bytes, os.PathLike, BinaryIO], mode: str = "rb", *,
         encoding: Optional[str] = None, errors: Optional[str] = None,
         newline: Optional[str] = None, **settings: Any) -> Union[DrovikFile, io.TextIOWrapper]:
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
