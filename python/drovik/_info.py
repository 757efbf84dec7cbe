"""info(): what an archive says about itself, without decoding it."""

from __future__ import annotations

import dataclasses
import os
from typing import BinaryIO, Union

from . import _drovik


@dataclasses.dataclass(frozen=True)
class Member:
    """One member of an archive: a run of original bytes coded on its own."""

    index: int
    offset: int  # of its original bytes in its archive's whole original
    original_size: int
    archive_size: int  # bytes of the member in the archive, header included
    chunk_count: int
    last: bool


@dataclasses.dataclass(frozen=True)
class ArchiveInfo:
    """An archive as its headers describe it. For several members or a concatenation of
    archives the sizes and counts are sums; see drovik_info in drovik.h for every field."""

    archive_size: int
    original_size: int
    members: int
    archives: int
    generation: int  # 11 for DVKB, 10 DVKA, ...
    model: int  # the model the archive is coded with: 1 for DVKB and older
    magic: str  # inner archive generation: "DVKB", ...
    arith: int  # 2 portable, 1 and 0 legacy
    container: bool  # a container with name, time, CRCs and SHA-256 is present
    name: str  # the stored name (os.fsdecode of its bytes); "" when none
    name_bytes: bytes
    mtime: int  # stored modification time, seconds since 1970; 0 = none
    sha256: bytes  # digest of the original (zero without a container or for a concatenation)
    inner_size: int
    chunk_size: int
    chunk_count: int
    prime_chunks: int
    prime1_chunks: int
    raw_chunks: int
    variant: int
    state_bytes: int
    member_list: tuple  # Member records, in order

    @property
    def hexdigest(self) -> str:
        """sha256 as hexadecimal digits, as hashlib's hexdigest() gives them."""
        return self.sha256.hex()


_FIELDS = {f.name for f in dataclasses.fields(ArchiveInfo)}


def make_info(record, members=()):
    values = {k: v for k, v in record.items() if k in _FIELDS}
    values.setdefault("model", 1)  # a library without the field writes model 1 only
    values["name_bytes"] = record["name"]
    values["name"] = os.fsdecode(record["name"])
    values["member_list"] = tuple(Member(**m) for m in members)
    return ArchiveInfo(**values)


def reader_of(fileobj):
    """A readinto(memoryview) -> int function over a binary file object."""
    readinto = getattr(fileobj, "readinto", None)
    if readinto is not None:
        return readinto

    def read_into(view):
        data = fileobj.read(len(view))
        view[:len(data)] = data
        return len(data)

    return read_into


def info(source: Union[bytes, bytearray, memoryview, str, os.PathLike, BinaryIO], *,
         concatenated: bool = True) -> ArchiveInfo:
    """Describes the archive in source: bytes-like, a path, or a binary file object (read
    from its position to the end of the archive). A concatenation of whole archives is
    described as one unless concatenated=False."""
    fields = {"concatenated": 1} if concatenated else {}
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as f:
            return make_info(*_drovik.info(reader_of(f), fields))
    if hasattr(source, "readinto") or hasattr(source, "read"):
        return make_info(*_drovik.info(reader_of(source), fields))
    try:
        view = memoryview(source)  # any bytes-like object: bytes, bytearray, array, ...
    except TypeError:
        raise TypeError("source must be bytes-like, a path or a binary file object, not "
                        f"{type(source).__name__!r}") from None
    with view:
        return make_info(*_drovik.info(view, fields))
