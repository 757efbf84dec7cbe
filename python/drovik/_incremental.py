"""Compressor and Decompressor: incremental use, in the manner of lzma.LZMACompressor and
lzma.LZMADecompressor, over the library's streaming calls."""

from . import _drovik, _settings
from ._worker import Worker, bytes_of


class Compressor:
    """Compresses data given piece by piece: compress(chunk) returns the archive bytes
    ready so far (often b""), flush() the rest. The output is byte-identical to
    drovik.compress() of the whole input with the same settings. Memory stays bounded by
    the member size (member_size, default the largest)."""

    def __init__(self, *, model=None, best=False, threads=0, member_size=None, name=None,
                 mtime=None, chunk=None, prime_chunks=None, memory_limit=None):
        fields = _settings.params(model=model, best=best, threads=threads,
                                  member_size=member_size, chunk=chunk,
                                  prime_chunks=prime_chunks, memory_limit=memory_limit)
        stored = _settings.stored_name(name)
        when = _settings.stored_time(mtime)
        self._worker = Worker(lambda readinto, write, cancel: _drovik.compress_stream(
            readinto, write, stored, when, fields, cancel))
        self._flushed = False

    def compress(self, data):
        if self._flushed:
            raise ValueError("compress() after flush()")
        self._worker.raise_error()
        self._worker.feed(data)
        self._worker.raise_error()
        return self._worker.take()

    def flush(self):
        if self._flushed:
            raise ValueError("repeated call to flush()")
        self._flushed = True
        self._worker.end_input()
        self._worker.join()
        return self._worker.take()

    def __del__(self):
        worker = getattr(self, "_worker", None)
        if worker is not None and not worker.done:
            worker.abort()


class Decompressor:
    """Decompresses one archive given piece by piece: decompress(chunk) returns what the
    data so far restores (each member's bytes once the member has passed its checks).
    eof is true at the end of the archive; bytes after it are in unused_data."""

    def __init__(self, *, threads=0, memory_limit=None, force_legacy=False):
        fields = _settings.params(threads=threads, memory_limit=memory_limit,
                                  force_legacy=force_legacy)
        self._worker = Worker(lambda readinto, write, cancel: _drovik.decompress_stream(
            readinto, write, fields, cancel))
        self._unused = None
        self.needs_input = True

    @property
    def eof(self):
        return self._unused is not None and not self._worker.pending_output

    @property
    def unused_data(self):
        return self._unused if self._unused is not None else b""

    def decompress(self, data, max_length=-1):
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

    def __del__(self):
        worker = getattr(self, "_worker", None)
        if worker is not None and not worker.done:
            worker.abort()
