#!/usr/bin/env python3
"""Checks that every source directory includes only itself and the layers below it:
cli and dvk (the programs) see only the public header; the library's layers are
codec -> prime -> model -> format / common. Prints each offending include and exits 1."""
import os
import re
import sys

ALLOWED = {
    "common": {"common"},
    "format": {"format", "common"},
    "model": {"model", "format", "common"},
    "prime": {"prime", "model", "format", "common"},
    "codec": {"codec", "prime", "model", "format", "common", "drovik.h"},
    "cli": {"cli", "drovik.h"},
    "dvk": {"dvk", "cli", "drovik.h"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main(root):
    src = os.path.join(root, "src")
    bad = []
    for layer in sorted(os.listdir(src)):
        path = os.path.join(src, layer)
        if not os.path.isdir(path):
            bad.append(f"src/{layer}: a file outside every layer")
            continue
        if layer not in ALLOWED:
            bad.append(f"src/{layer}: a directory the layering does not know")
            continue
        for name in sorted(os.listdir(path)):
            with open(os.path.join(path, name), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1).split("/")[0]
                    if target not in ALLOWED[layer]:
                        bad.append(f"src/{layer}/{name}:{number}: includes \"{m.group(1)}\"")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
