"""The errors drovik raises: one class per status code of the library, all under Error."""

from . import _drovik


class Error(Exception):
    """A library call failed. ``code`` is the library's status code, ``message`` its
    one-line message (also the exception's text)."""

    code = None

    def __init__(self, message, code=None):
        super().__init__(message)
        self.message = message
        if code is not None:
            self.code = code


class UsageError(Error, ValueError):
    """A bad argument or parameter (chunk size out of range, an input too large, ...)."""

    code = _drovik.E_USAGE


class CorruptError(Error):
    """Not an archive, truncated or damaged, or the decoded data fails its checks."""

    code = _drovik.E_CORRUPT


class UnsupportedError(Error):
    """A request this build cannot carry out (the GPU backend, an unknown version)."""

    code = _drovik.E_UNSUPPORTED


class OutOfMemoryError(Error):
    """Out of memory or another resource, or over the caller's memory_limit."""

    code = _drovik.E_MEMORY


class StreamIOError(Error, OSError):
    """Reading the input or writing the output of a streaming call failed; the Python
    exception that made it fail, if any, is the ``__cause__``. An OSError, as the
    failure of a file object's own read or write is."""

    code = _drovik.E_IO


class LegacyError(Error):
    """An old archive coded with GPU arithmetic; force_legacy=True tries anyway."""

    code = _drovik.E_LEGACY


class BackendError(Error):
    """A model-state allocation failed inside the codec."""

    code = _drovik.E_BACKEND


class InternalError(Error):
    """A failure the library does not expect (the encoder's own check failed)."""

    code = _drovik.E_INTERNAL


class CancelledError(Error):
    """The call was cancelled (a file object closed while its work was running)."""

    code = _drovik.E_CANCELLED


ERRORS_BY_CODE = {cls.code: cls for cls in Error.__subclasses__()}


def error_for(code, message):
    """The exception for a status code; a code newer than this module gives Error."""
    cls = ERRORS_BY_CODE.get(code, Error)
    return cls(message, code)


_drovik.set_error_factory(error_for)
