"""Keyword arguments of the Python calls, turned into the library's drovik_params fields."""

import os

from . import _drovik
from .errors import UnsupportedError

# The archive models this build writes; 1, the default, is the "DVKB" archive. A library
# with the model field takes the model itself (and refuses a value it does not know).
MODELS = (1, 2) if _drovik.has_model else (1,)


def params(*, threads=0, best=False, member_size=None, model=None, chunk=None,
           prime_chunks=None, memory_limit=None, force_legacy=False, concatenated=False):
    """The drovik_params fields for these settings, as the extension takes them."""
    fields = {"threads": _count("threads", threads)}
    if model is not None:
        if _drovik.has_model:
            fields["model"] = _count("model", model)
        elif model != 1:
            raise UnsupportedError(f"model {model!r} is not in this build (models: 1)",
                                   _drovik.E_UNSUPPORTED)
    if best:
        fields["best"] = 1
    if member_size is not None:
        fields["member_size"] = _count("member_size", member_size)
    if chunk is not None:
        fields["chunk"] = _count("chunk", chunk)
    if prime_chunks is not None:
        fields["prime_chunks"] = _count("prime_chunks", prime_chunks)
    if memory_limit is not None:
        fields["memory_limit"] = _count("memory_limit", memory_limit)
    if force_legacy:
        fields["force_legacy"] = 1
    if concatenated:
        fields["concatenated"] = 1
    return fields


def _count(what, value):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if value < 0:
        raise ValueError(f"{what} must not be negative")
    return value


def stored_name(name):
    """The stored name as bytes (str names are encoded as the file system does)."""
    if name is None:
        return b""
    if isinstance(name, (str, os.PathLike)):
        return os.fsencode(name)
    if isinstance(name, (bytes, bytearray, memoryview)):
        return bytes(name)
    raise TypeError(f"name must be str or bytes, not {type(name).__name__}")


def stored_time(mtime):
    """The stored modification time in whole seconds since 1970; None stores none (0)."""
    if mtime is None:
        return 0
    if isinstance(mtime, bool) or not isinstance(mtime, (int, float)):
        raise TypeError(f"mtime must be a number of seconds, not {type(mtime).__name__}")
    return int(mtime)
