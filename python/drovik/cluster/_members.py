"""The library's one-member calls (drovik_compress_member, drovik_member_head,
drovik_decompress_member) from the package's extension, with the records they take and
give and the error a worker sends back."""

from dataclasses import dataclass

from drovik import _drovik, _settings
from drovik.errors import Error

HEAD_BYTES = 140  # the largest fixed part of a member header: always enough to place it


class MemberError(Exception):
    """A member the library refused: code is the drovik_status, message the library's,
    index the member's when it is known. Picklable, so that it comes back from a worker."""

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
    """What decides a member's bytes besides its data (the thread count never does)."""

    member_size: int
    chunk: int = 0
    prime_chunks: int = 0
    best: bool = False
    model: int = 0  # 0: model 1, the library's default


def _refused(e, index=None):
    return MemberError(e.code, e.message, index)


def params(settings, threads=0):
    """The extension's drovik_params fields; MemberError for settings this build refuses
    (a model it does not have, say)."""
    try:
        if settings is None:
            return _settings.params(threads=threads)
        # Every field is the settings' own: level 0 only fills what they leave at zero.
        return _settings.compression_params(
            preset=0, threads=threads, best=settings.best, member_size=settings.member_size,
            model=settings.model or 1, chunk=settings.chunk,
            prime_chunks=settings.prime_chunks or None)
    except Error as e:
        raise _refused(e) from None


def compress_member(data, place, name, mtime, settings, threads=0):
    """The archive bytes of one member: data at place (index, last, offset and, for the
    last, total_size and total_sha256), stored under name and mtime."""
    spot = (place.index, place.last, place.offset, place.total_size, place.total_sha256 or b"")
    try:
        return _drovik.compress_member(data, _settings.stored_name(name), mtime, spot,
                                       params(settings, threads))
    except Error as e:
        raise _refused(e, place.index) from None


def member_head(head):
    """The Place of the member whose header starts head (HEAD_BYTES bytes are enough)."""
    try:
        return Place(*_drovik.member_head(head))
    except Error as e:
        raise _refused(e) from None


def decompress_member(member, threads=0):
    """(original bytes, Place) of one member, checked against its own CRCs and SHA-256."""
    try:
        data, spot = _drovik.decompress_member(member, params(None, threads))
    except Error as e:
        raise _refused(e) from None
    return data, Place(*spot)
