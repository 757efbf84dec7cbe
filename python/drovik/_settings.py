"""Keyword arguments of the Python calls, turned into the library's drovik_params fields."""

from __future__ import annotations

import os
from typing import Any, Optional, Union

from . import _drovik
from .errors import UsageError

# The archive models: 1 is the "DVKB" archive, 2 the "DVKC" one.
MODELS = (1, 2)

# Levels, as dvk's -0 .. -9: PRESET_DEFAULT (6) when preset is None; PRESET_EXTREME or'ed
# into a level adds the search for the smallest archive, as dvk's -e (and lzma's flag).
PRESET_DEFAULT: int = _drovik.PRESET_DEFAULT
PRESET_EXTREME: int = 0x80000000
_LEVELS = _drovik.PRESET_COUNT
_MEMBER_RANGE = "1 MiB .. 2 GiB - 1"


def params(*, threads: int = 0, memory_limit: Optional[int] = None,
           force_legacy: bool = False, concatenated: bool = False) -> dict[str, int]:
    """The drovik_params fields of a call that reads archives, as the extension takes them."""
    fields = {"threads": _threads(threads)}
    if memory_limit is not None:
        fields["memory_limit"] = _count("memory_limit", memory_limit)
    if force_legacy:
        fields["force_legacy"] = 1
    if concatenated:
        fields["concatenated"] = 1
    return fields


def compression_params(*, preset: Optional[int] = None, model: Optional[int] = None,
                       best: bool = False, threads: int = 0, member_size: Optional[int] = None,
                       chunk: Optional[int] = None, prime_chunks: Optional[int] = None,
                       memory_limit: Optional[int] = None) -> dict[str, int]:
    """The drovik_params fields of a compression: the level's (dvk's -N, with -e when
    PRESET_EXTREME is or'ed in), then each keyword given over the field it names."""
    level, extreme = split_preset(preset)
    fields = _drovik.preset(level, extreme)
    fields.update(params(threads=threads, memory_limit=memory_limit))
    if model is not None:
        if isinstance(model, bool) or not isinstance(model, int):
            raise TypeError(f"model must be an int, not {type(model).__name__}")
        if model not in MODELS:
            raise _usage(f"model must be 1 or 2 (None: the preset's), not {model!r}")
        fields["model"] = model
    if best:
        fields["best"] = 1
    if member_size is not None:
        size = _count("member_size", member_size)
        if not _drovik.MEMBER_SIZE_MIN <= size <= _drovik.MEMBER_SIZE_MAX:
            raise _usage(f"member_size must be {_MEMBER_RANGE} (None: the preset's), "
                             f"not {size}")
        fields["member_size"] = size
    if chunk is not None:
        fields["chunk"] = _count("chunk", chunk)
    if prime_chunks is not None:
        fields["prime_chunks"] = _count("prime_chunks", prime_chunks)
    return fields


def split_preset(preset: Optional[int]) -> tuple[int, bool]:
    """(level, extreme) of a preset argument: None is PRESET_DEFAULT."""
    if preset is None:
        return PRESET_DEFAULT, False
    if isinstance(preset, bool) or not isinstance(preset, int):
        raise TypeError(f"preset must be an int, not {type(preset).__name__}")
    level = preset & ~PRESET_EXTREME
    if preset < 0 or not 0 <= level < _LEVELS:
        raise _usage(f"preset must be 0 .. {_LEVELS - 1}, optionally | PRESET_EXTREME "
                         f"(None: {PRESET_DEFAULT}), not {preset!r}")
    return level, bool(preset & PRESET_EXTREME)


def _threads(value: int) -> int:
    n = _count("threads", value)
    if n > 256:
        raise _usage(f"threads must be 0 (automatic) or 1 .. 256, not {n}")
    return n


def _usage(message: str) -> UsageError:
    return UsageError(message, _drovik.E_USAGE)


def _count(what: str, value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if value < 0:
        raise ValueError(f"{what} must not be negative")
    return value


def stored_name(name: Union[str, bytes, os.PathLike, None]) -> bytes:
    """The stored name as bytes (str names are encoded as the file system does)."""
    if name is None:
        return b""
    if isinstance(name, (str, os.PathLike)):
        return os.fsencode(name)
    if isinstance(name, (bytes, bytearray, memoryview)):
        return bytes(name)
    raise TypeError(f"name must be str or bytes, not {type(name).__name__}")


def stored_time(mtime: Union[int, float, None]) -> int:
    """The stored modification time in whole seconds since 1970; None stores none (0)."""
    if mtime is None:
        return 0
    if isinstance(mtime, bool) or not isinstance(mtime, (int, float)):
        raise TypeError(f"mtime must be a number of seconds, not {type(mtime).__name__}")
    return int(mtime)
