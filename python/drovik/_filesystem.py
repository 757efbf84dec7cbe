"""fsspec learns the ".dvk" suffix: fsspec.open("x.csv.dvk", "rt", compression="infer")
reads an archive through drovik.open.

fsspec keeps its compressions in a registry filled when fsspec.compression is imported,
and importing fsspec costs more than importing drovik itself; so drovik registers at once
when fsspec.compression is already loaded, and otherwise as soon as it gets loaded (an
import hook that only watches for that one module). Without fsspec nothing happens.
"""

import importlib.abc
import importlib.util
import sys

_MODULE = "fsspec.compression"


def _open(fileobj, mode: str = "rb", **settings):
    """fsspec's compression callback: the file object wrapped as a DrovikFile."""
    from ._file import DrovikFile
    return DrovikFile(fileobj, mode[0], **settings)


def _register(compression) -> None:
    if "dvk" not in compression.compr:
        compression.register_compression("dvk", _open, "dvk")


class _Watch(importlib.abc.MetaPathFinder):
    """Finds nothing itself: when fsspec.compression is imported it wraps that module's
    loader so that drovik registers once the module has run, then steps aside."""

    def find_spec(self, name, path=None, target=None):
        if name != _MODULE:
            return None
        sys.meta_path.remove(self)
        found = importlib.util.find_spec(name)
        if found is None or found.loader is None:
            return found
        loader = found.loader
        run = loader.exec_module

        def exec_and_register(module):
            run(module)
            _register(module)

        loader.exec_module = exec_and_register
        return found


def install() -> None:
    """Registers ".dvk" with fsspec now or when fsspec.compression is first imported."""
    module = sys.modules.get(_MODULE)
    if module is not None:
        _register(module)
    elif importlib.util.find_spec("fsspec") is not None:
        if not any(isinstance(f, _Watch) for f in sys.meta_path):
            sys.meta_path.insert(0, _Watch())
