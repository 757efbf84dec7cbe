"""Compressor and Decompressor: incremental use, in the manner of lzma.LZMACompressor and
lzma.LZMADecompressor, over the library's streaming calls."""

from __future__ import annotations

from typing import Optional, Union

from . import _drovik, _settings
from ._worker import Worker, bytes_of
from .errors import Error

_HEAD_BYTES = 140  # the largest fixed part of a member's header: always enough to place it


class Compressor:
    """Compresses data given piece by piece: compress(chunk) returns the archive bytes
    ready so far, flush() the rest. The output is byte-identical to drovik.compress() of
    the whole input with the same settings (the compress() keywords, preset= among them).

    A member is coded once the input has gone one byte past it; compress() returns each
    such member's archive bytes before it returns, so the output comes a member at a time
    and memory stays bounded by the member size (the level's: 64 MiB for model 2)."""

    def __init__(self, *, preset: Optional[int] = None, model: Optional[int] = None,
                 best: bool = False, threads: int = 0, member_size: Optional[int] = None,
                 name: Union[str, bytes, None] = None, mtime: Union[int, float, None] = None,
                 chunk: Optional[int] = None, prime_chunks: Optional[int] = None,
                 memory_limit: Optional[int] = None) -> None:
        fields = _settings.compression_params(
            preset=preset, model=model, best=best, threads=threads, member_size=member_size,
            chunk=chunk, prime_chunks=prime_chunks, memory_limit=memory_limit)
        stored = _settings.stored_name(name)
        when = _settings.stored_time(mtime)
        self._member_size = fields["member_size"]
        self._fed = 0  # input bytes given so far
        self._complete = 0  # members whose whole archive bytes have been returned
        self._head = bytearray()  # the first bytes of the member after those
        self._left = None  # bytes of that member still to come, once its head is read
        self._worker = Worker(lambda readinto, write, cancel: _drovik.compress_stream(
            readinto, write, stored, when, fields, cancel))
        self._flushed = False

    def compress(self, data: Union[bytes, bytearray, memoryview]) -> bytes:
        """Takes more input; returns the archive bytes of every member it completes (and any
        other output ready), often b"" within a member."""
        if self._flushed:
            raise ValueError("compress() after flush()")
        self._worker.raise_error()
        data = bytes_of(data)
        self._worker.feed(data)
        self._fed += len(data)
        self._worker.raise_error()
        # Members 0 .. ready-1 have all their bytes and one past them: they get coded.
        ready = (self._fed - 1) // self._member_size if self._fed else 0
        out = []
        while True:
            piece = self._worker.take()
            self._follow(piece)
            out.append(piece)
            if self._complete >= ready or self._worker.done:
                break
            self._worker.wait_output()
        self._worker.raise_error()
        return b"".join(out)

    def _follow(self, piece: bytes) -> None:
        """Counts the members that piece of output completes, from their headers."""
        view = memoryview(piece)
        while view:
            if self._left is None:
                take = _HEAD_BYTES - len(self._head)
                self._head += view[:take]
                view = view[take:]
                try:
                    place = _drovik.member_head(bytes(self._head))
                except Error:
                    if len(self._head) >= _HEAD_BYTES:
                        raise
                    continue  # a head cut short: more output places it
                self._left = place[5] - len(self._head)
            if self._left > 0:
                n = min(self._left, len(view))
                self._left -= n
                view = view[n:]
            if self._left <= 0:
                self._complete += 1
                surplus = -self._left  # a member shorter than the head bytes read
                self._head = self._head[len(self._head) - surplus:] if surplus else bytearray()
                self._left = None
                if surplus:
                    view, rest = memoryview(bytes(self._head)), view
                    self._head = bytearray()
                    self._follow(bytes(view))
                    view = rest

    def flush(self) -> bytes:
        """Ends the input; returns the rest of the archive."""
        if self._flushed:
            raise ValueError("repeated call to flush()")
        self._flushed = True
        self._worker.end_input()
        self._worker.join()
        return self._worker.take()

    def __del__(self) -> None:
        worker = getattr(self, "_worker", None)
        if worker is not None and not worker.done:
            worker.abort()


class Decompressor:
    """Decompresses one archive given piece by piece: decompress(chunk) returns what the
    data so far restores (each member's bytes once the member has passed its checks).
    eof is true at the end of the archive; bytes after it are in unused_data."""

    def __init__(self, *, threads: int = 0, memory_limit: Optional[int] = None,
                 force_legacy: bool = False) -> None:
        fields = _settings.params(threads=threads, memory_limit=memory_limit,
                                  force_legacy=force_legacy)
        self._worker = Worker(lambda readinto, write, cancel: _drovik.decompress_stream(
            readinto, write, fields, cancel))
        self._unused = None
        self.needs_input = True

    @property
    def eof(self) -> bool:
        """True once the end of the archive has been reached and its bytes taken."""
        return self._unused is not None and not self._worker.pending_output

    @property
    def unused_data(self) -> bytes:
        """The bytes given after the end of the archive."""
        return self._unused if self._unused is not None else b""

    def decompress(self, data: Union[bytes, bytearray, memoryview],
                   max_length: int = -1) -> bytes:
        """Takes more of the archive; returns at most max_length restored bytes (all that
        are ready for a negative max_length)."""
        if self.eof:
            raise EOFError("already at the end of an archive")
        if self._unused is None:
            self._worker.feed(data, wait=False)
            self._worker.wait_idle()
            if self._worker.done:
                self._worker.raise_error()
                self._unused = self._worker.unused_input()
        else:
            self._unused += bytes_of(data)
        out = self._worker.take(max_length)
        self.needs_input = not self._worker.pending_output and self._unused is None
        return out

    def __del__(self) -> None:
        worker = getattr(self, "_worker", None)
        if worker is not None and not worker.done:
            worker.abort()
