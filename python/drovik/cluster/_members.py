"""The library's one-member calls (drovik_compress_member, drovik_member_head,
drovik_decompress_member) as Python functions.

They come from the drovik extension when it has them, and otherwise through ctypes from
the shared library: the one named by the environment variable DROVIK_LIBRARY, else
libdrovik.so.0 wherever the dynamic loader finds it.
"""

import ctypes
import os
from dataclasses import dataclass

HEAD_BYTES = 140  # the largest fixed part of a member header: always enough to place it


class MemberError(Exception):
    """A member the library refused: code is the drovik_status, message the library's."""

    def __init__(self, code, message, index=None):
        self.code = code
        self.message = message
        self.index = index
        where = "member %d: " % index if index is not None else ""
        super().__init__(where + message)

    def __reduce__(self):
        return (MemberError, (self.code, self.message, self.index))


@dataclass(frozen=True)
class Place:
    """Where a member sits in its archive, as drovik_member_place says."""

    index: int
    last: bool
    offset: int
    total_size: int
    total_sha256: bytes
    archive_size: int


@dataclass(frozen=True)
class Settings:
    """What decides a member's bytes besides its data (threads never does)."""

    member_size: int
    chunk: int = 0
    prime_chunks: int = 0
    best: bool = False
    model: int = 0  # 0: the library's default


# ---- through ctypes ----


class _Params(ctypes.Structure):
    # drovik_params up to member_size: a shorter record is the library's defaults for the
    # rest (drovik.h's record-size rule).
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("threads", ctypes.c_int32),
        ("chunk", ctypes.c_uint64),
        ("prime_chunks", ctypes.c_int32),
        ("backend", ctypes.c_int32),
        ("force_legacy", ctypes.c_int32),
        ("verbose", ctypes.c_int32),
        ("progress", ctypes.c_void_p),
        ("log", ctypes.c_void_p),
        ("user", ctypes.c_void_p),
        ("stats", ctypes.c_void_p),
        ("best", ctypes.c_int32),
        ("member_size", ctypes.c_uint64),
    ]


class _Place(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("index", ctypes.c_uint32),
        ("last", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("offset", ctypes.c_uint64),
        ("total_size", ctypes.c_uint64),
        ("total_sha256", ctypes.c_uint8 * 32),
        ("archive_size", ctypes.c_uint64),
    ]


_lib = None


def _library():
    global _lib
    if _lib is None:
        lib = ctypes.CDLL(os.environ.get("DROVIK_LIBRARY") or "libdrovik.so.0")
        vp, sz, cp = ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p
        lib.drovik_compress_member.argtypes = [
            vp, sz, cp, ctypes.c_int64, ctypes.POINTER(_Place), ctypes.POINTER(_Params),
            ctypes.POINTER(vp), ctypes.POINTER(sz), cp, sz]
        lib.drovik_member_head.argtypes = [vp, sz, ctypes.POINTER(_Place), cp, sz]
        lib.drovik_decompress_member.argtypes = [
            vp, sz, ctypes.POINTER(_Params), ctypes.POINTER(_Place), ctypes.POINTER(vp),
            ctypes.POINTER(sz), cp, sz]
        lib.drovik_free.argtypes = [vp]
        for f in (lib.drovik_compress_member, lib.drovik_member_head,
                  lib.drovik_decompress_member):
            f.restype = ctypes.c_int
        lib.drovik_free.restype = None
        _lib = lib
    return _lib


def _params(settings, threads):
    p = _Params()
    p.size = ctypes.sizeof(_Params)
    p.threads = threads
    if settings is not None:
        if settings.model not in (0, 1):
            raise MemberError(3, "model %d needs the drovik extension" % settings.model)
        p.chunk = settings.chunk
        p.prime_chunks = settings.prime_chunks
        p.best = 1 if settings.best else 0
        p.member_size = settings.member_size
    return p


def _place_of(p):
    return Place(p.index, bool(p.last), p.offset, p.total_size, bytes(p.total_sha256),
                 p.archive_size)


def _taken(lib, out, out_size):
    try:
        return ctypes.string_at(out, out_size.value)
    finally:
        lib.drovik_free(out)


def _ctypes_compress(data, place, name, mtime, settings, threads):
    lib = _library()
    pl = _Place()
    pl.size = ctypes.sizeof(_Place)
    pl.index, pl.last, pl.offset = place.index, int(place.last), place.offset
    pl.total_size = place.total_size
    pl.total_sha256[:] = list(place.total_sha256 or bytes(32))
    p = _params(settings, threads)
    out, out_size = ctypes.c_void_p(), ctypes.c_size_t()
    err = ctypes.create_string_buffer(1024)
    src = ctypes.c_char_p(bytes(data))
    rc = lib.drovik_compress_member(
        src, len(data), name.encode("utf-8", "surrogateescape"), mtime, ctypes.byref(pl),
        ctypes.byref(p), ctypes.byref(out), ctypes.byref(out_size), err, len(err))
    if rc != 0:
        raise MemberError(rc, err.value.decode("utf-8", "replace"), place.index)
    return _taken(lib, out, out_size)


def _ctypes_head(head):
    lib = _library()
    pl = _Place()
    pl.size = ctypes.sizeof(_Place)
    err = ctypes.create_string_buffer(1024)
    rc = lib.drovik_member_head(bytes(head), len(head), ctypes.byref(pl), err, len(err))
    if rc != 0:
        raise MemberError(rc, err.value.decode("utf-8", "replace"))
    return _place_of(pl)


def _ctypes_decompress(member, threads):
    lib = _library()
    pl = _Place()
    pl.size = ctypes.sizeof(_Place)
    p = _params(None, threads)
    out, out_size = ctypes.c_void_p(), ctypes.c_size_t()
    err = ctypes.create_string_buffer(1024)
    rc = lib.drovik_decompress_member(bytes(member), len(member), ctypes.byref(p),
                                      ctypes.byref(pl), ctypes.byref(out),
                                      ctypes.byref(out_size), err, len(err))
    if rc != 0:
        raise MemberError(rc, err.value.decode("utf-8", "replace"))
    return _taken(lib, out, out_size), _place_of(pl)


# ---- the calls ----


def compress_member(data, place, name, mtime, settings, threads=0):
    """The archive bytes of one member: data at place (index, last, offset and, for the
    last, total_size and total_sha256), stored under name and mtime."""
    return _ctypes_compress(data, place, name, mtime, settings, threads)


def member_head(head):
    """The Place of the member whose header starts head (HEAD_BYTES bytes are enough)."""
    return _ctypes_head(head)


def decompress_member(member, threads=0):
    """(original bytes, Place) of one member, checked against its own CRCs and SHA-256."""
    return _ctypes_decompress(member, threads)
