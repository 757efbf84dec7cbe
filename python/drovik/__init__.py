"""drovik: chunk-parallel context-mixing compression, in the manner of lzma, bz2 and zlib.

    import drovik
    archive = drovik.compress(data)                 # bytes -> a complete archive (dvk -6)
    archive = drovik.compress(data, preset=9 | drovik.PRESET_EXTREME)
    data = drovik.decompress(archive)               # checked: CRC-32s and SHA-256
    with drovik.open("logs.tar.dvk", "wb") as f:    # a file object, bounded memory
        f.write(chunk)
    drovik.info("logs.tar.dvk").original_size       # what the archive says about itself

Compression takes dvk's levels: preset=0 .. 9 writes the archive `dvk -0` .. `dvk -9`
writes (PRESET_EXTREME or'ed in: `dvk -N -e`), and preset=None is dvk's default, 6:
model 2 in 64 MiB members. model=, chunk=, best= and member_size= replace the level's
value of the field they name. Incremental use: Compressor / Decompressor. Errors:
drovik.Error and one subclass per status code of the library (CorruptError, UsageError,
...). The library's work runs without the GIL, so Python threads compress at the same time.
"""

from __future__ import annotations

from typing import Optional, Union

from . import _drovik, _settings
from ._file import DrovikFile, open
from ._incremental import Compressor, Decompressor
from ._info import ArchiveInfo, Member, info
from ._settings import PRESET_DEFAULT, PRESET_EXTREME
from .errors import (BackendError, CancelledError, CorruptError, Error, InternalError,
                     LegacyError, OutOfMemoryError, StreamIOError, UnsupportedError,
                     UsageError)

__all__ = [
    "compress", "decompress", "open", "info", "DrovikFile", "Compressor", "Decompressor",
    "ArchiveInfo", "Member", "compress_bound", "compress_memory", "decompress_memory",
    "Error", "UsageError", "CorruptError", "UnsupportedError", "OutOfMemoryError",
    "StreamIOError", "LegacyError", "BackendError", "InternalError", "CancelledError",
    "MEMBER_SIZE_MIN", "MEMBER_SIZE_MAX", "MODELS", "PRESET_DEFAULT", "PRESET_EXTREME",
]

__version__: str = _drovik.version
library_version: str = _drovik.version
build_flavor: str = _drovik.build_flavor
MEMBER_SIZE_MIN: int = _drovik.MEMBER_SIZE_MIN
MEMBER_SIZE_MAX: int = _drovik.MEMBER_SIZE_MAX
MODELS: tuple[int, ...] = _settings.MODELS

Buffer = Union[bytes, bytearray, memoryview]


def compress(data: Buffer, *, preset: Optional[int] = None, model: Optional[int] = None,
             best: bool = False, threads: int = 0, member_size: Optional[int] = None,
             name: Union[str, bytes, None] = None, mtime: Union[int, float, None] = None,
             chunk: Optional[int] = None, prime_chunks: Optional[int] = None,
             memory_limit: Optional[int] = None) -> bytes:
    """Compresses bytes-like data into a complete archive, the same bytes as `dvk -N`
    writes for the same input, name and time.

    preset: dvk's level 0 .. 9, optionally | PRESET_EXTREME (None: 6, dvk's default).
    model: 1 or 2 over the level's model. best: add the search for the smallest archive
    (slower). threads: worker cap, 0 = automatic (never changes the bytes). member_size:
    most original bytes one member codes, MEMBER_SIZE_MIN .. MEMBER_SIZE_MAX (None: the
    level's, 256 MiB for model 1, 64 MiB for model 2). name, mtime: the stored name (str
    or bytes) and modification time (seconds; None stores none). chunk, prime_chunks: the
    chunk size and prime-chunk count (None: the level's, or automatic). memory_limit:
    bytes the call may use (it runs on fewer threads to fit)."""
    fields = _settings.compression_params(
        preset=preset, model=model, best=best, threads=threads, member_size=member_size,
        chunk=chunk, prime_chunks=prime_chunks, memory_limit=memory_limit)
    return _drovik.compress(data, _settings.stored_name(name), _settings.stored_time(mtime),
                            fields)


def decompress(data: Buffer, *, threads: int = 0, memory_limit: Optional[int] = None,
               force_legacy: bool = False) -> bytes:
    """Restores the archive in bytes-like data (or several whole archives one after
    another) after checking every chunk's CRC-32 and the SHA-256 of the whole."""
    fields = _settings.params(threads=threads, memory_limit=memory_limit,
                              force_legacy=force_legacy, concatenated=True)
    return _drovik.decompress(data, fields)


def compress_bound(size: int) -> int:
    """An upper bound of the archive size for an input of size bytes, any settings."""
    return _drovik.compress_bound(size)


def compress_memory(data_or_size: Union[Buffer, int], *, preset: Optional[int] = None,
                    model: Optional[int] = None, best: bool = False, threads: int = 0,
                    member_size: Optional[int] = None, name: Union[str, bytes, None] = None,
                    mtime: Union[int, float, None] = None, chunk: Optional[int] = None,
                    prime_chunks: Optional[int] = None,
                    memory_limit: Optional[int] = None) -> int:
    """An upper bound of the memory (bytes) that compress(data_or_size, ...) with the same
    arguments takes at its peak: for the model and layout it will use for these bytes, or
    for any input of this size when given an int. name and mtime change nothing and are
    taken so that the arguments of a compress() call fit as they are. The search (best)
    runs trials beside each other, which the figure does not cover."""
    _settings.stored_name(name)
    _settings.stored_time(mtime)
    fields = _settings.compression_params(
        preset=preset, model=model, best=best, threads=threads, member_size=member_size,
        chunk=chunk, prime_chunks=prime_chunks, memory_limit=memory_limit)
    return _drovik.compress_memory(data_or_size, fields)


def decompress_memory(head: Buffer, *, threads: int = 0) -> int:
    """An upper bound of the memory (bytes) that decompressing the archive whose first
    bytes are head takes at its peak (its headers are enough)."""
    return _drovik.decompress_memory(head, _settings.params(threads=threads))

from . import _filesystem  # noqa: E402  fsspec learns ".dvk" (when fsspec is there)

_filesystem.install()
