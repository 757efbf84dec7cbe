"""drovik: chunk-parallel context-mixing compression, in the manner of lzma, bz2 and zlib.

    import drovik
    archive = drovik.compress(data)                 # bytes -> a complete archive
    data = drovik.decompress(archive)               # checked: CRC-32s and SHA-256
    with drovik.open("logs.tar.dvk", "wb") as f:    # a file object, bounded memory
        f.write(chunk)
    drovik.info("logs.tar.dvk").original_size       # what the archive says about itself

Incremental use: Compressor / Decompressor. Errors: drovik.Error and one subclass per
status code of the library (CorruptError, UsageError, ...). The library's work runs
without the GIL, so Python threads compress at the same time.
"""

from . import _drovik, _settings
from ._file import DrovikFile, open
from ._incremental import Compressor, Decompressor
from ._info import ArchiveInfo, Member, info
from .errors import (BackendError, CancelledError, CorruptError, Error, InternalError,
                     LegacyError, OutOfMemoryError, StreamIOError, UnsupportedError,
                     UsageError)

__all__ = [
    "compress", "decompress", "open", "info", "DrovikFile", "Compressor", "Decompressor",
    "ArchiveInfo", "Member", "compress_bound", "compress_memory", "decompress_memory",
    "Error", "UsageError", "CorruptError", "UnsupportedError", "OutOfMemoryError",
    "StreamIOError", "LegacyError", "BackendError", "InternalError", "CancelledError",
    "MEMBER_SIZE_MIN", "MEMBER_SIZE_MAX", "MODELS",
]

__version__ = _drovik.version
library_version = _drovik.version
build_flavor = _drovik.build_flavor
MEMBER_SIZE_MIN = _drovik.MEMBER_SIZE_MIN
MEMBER_SIZE_MAX = _drovik.MEMBER_SIZE_MAX
MODELS = _settings.MODELS


def compress(data, *, model=None, best=False, threads=0, member_size=None, name=None,
             mtime=None, chunk=None, prime_chunks=None, memory_limit=None):
    """Compresses bytes-like data into a complete archive, the same bytes as
    `drovik compress` writes for the same input, name and time.

    model: the archive generation (None: the default, 1). best: search the encoder's
    settings for the smallest archive (slower). threads: worker cap, 0 = automatic.
    member_size: most original bytes one member codes (None: the largest). name, mtime:
    the stored name (str or bytes) and modification time (seconds; None stores none).
    chunk, prime_chunks: the chunk size and prime-chunk count (None: automatic).
    memory_limit: bytes the call may use (it runs on fewer threads to fit)."""
    fields = _settings.params(model=model, best=best, threads=threads, member_size=member_size,
                              chunk=chunk, prime_chunks=prime_chunks, memory_limit=memory_limit)
    return _drovik.compress(data, _settings.stored_name(name), _settings.stored_time(mtime),
                            fields)


def decompress(data, *, threads=0, memory_limit=None, force_legacy=False):
    """Restores the archive in bytes-like data (or several whole archives one after
    another) after checking every chunk's CRC-32 and the SHA-256 of the whole."""
    fields = _settings.params(threads=threads, memory_limit=memory_limit,
                              force_legacy=force_legacy, concatenated=True)
    return _drovik.decompress(data, fields)


def compress_bound(size):
    """An upper bound of the archive size for an input of size bytes, any settings."""
    return _drovik.compress_bound(size)


def compress_memory(data_or_size, *, threads=0, member_size=None, memory_limit=None):
    """An upper bound of the memory (bytes) that compressing data (or any input of this
    size) takes at its peak."""
    fields = _settings.params(threads=threads, member_size=member_size,
                              memory_limit=memory_limit)
    return _drovik.compress_memory(data_or_size, fields)


def decompress_memory(head, *, threads=0):
    """An upper bound of the memory (bytes) that decompressing the archive whose first
    bytes are head takes at its peak (its headers are enough)."""
    return _drovik.decompress_memory(head, _settings.params(threads=threads))

from . import _fsspec  # noqa: E402  fsspec learns ".dvk" (when fsspec is there)

_fsspec.install()
