"""A numcodecs codec, so that zarr arrays store their chunks as drovik archives.

    import zarr, drovik.numcodecs
    z = zarr.zeros((1000, 1000), chunks=(250, 1000), compressor=drovik.numcodecs.Drovik())

Importing this module registers the codec under the id "drovik", which is what zarr
writes in an array's metadata, so a reader that has imported it opens such arrays. It
needs numcodecs (Debian: python3-numcodecs); the rest of drovik does not.
"""

import inspect
from typing import Optional

from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray, ndarray_copy
from numcodecs.registry import register_codec

import drovik

# A module whose compress() takes preset= codes with the library's table of levels; an
# older one takes model and best only, and the preset just travels in the configuration.
_HAS_PRESET = "preset" in inspect.signature(drovik.compress).parameters


class Drovik(Codec):
    """Each chunk coded as one drovik archive (drovik.compress) and restored with
    drovik.decompress, which checks its CRC-32s and SHA-256.

    preset: the level 0 .. 9 as `dvk -0` .. `dvk -9` (None: the module's default); model
    and best as drovik.compress takes them, set over the preset; threads: the worker cap,
    0 = automatic. Chunks are stored without a name or time, so equal chunks give equal
    bytes."""

    codec_id = "drovik"

    def __init__(self, preset: Optional[int] = 6, *, model: Optional[int] = None,
                 best: bool = False, threads: int = 0):
        self.preset = preset
        self.model = model
        self.best = best
        self.threads = threads

    def _settings(self) -> dict:
        settings = {"model": self.model, "best": self.best, "threads": self.threads}
        if _HAS_PRESET and self.preset is not None:
            settings["preset"] = self.preset
        return settings

    def encode(self, buf) -> bytes:
        """The archive of buf's bytes (any contiguous buffer or array)."""
        return drovik.compress(ensure_contiguous_ndarray(buf), **self._settings())

    def decode(self, buf, out=None):
        """The bytes an archive restores, copied into out when it is given."""
        data = drovik.decompress(ensure_contiguous_ndarray(buf), threads=self.threads)
        if out is not None:
            out = ensure_contiguous_ndarray(out)
        return ndarray_copy(data, out)


register_codec(Drovik)
