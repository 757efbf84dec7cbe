#!/usr/bin/env python3
"""Checks that every source directory includes only itself and the layers below it:
cli and dvk (the programs) see only the public header; the library's layers are
codec -> prime -> model -> format / common. Each model generation keeps what differs in a
folder of its own under src/model (gen1, gen2, ...): only the generation itself and the
table of generations include its headers, and the pipeline (codec and prime) never asks
which generation it runs (no comparison of a model, generation or arithmetic number).
Prints each offender and exits 1."""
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
PIPELINE = {"codec", "prime"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# A header of a generation's folder: model/<folder>/<file>.
GENERATION_HEADER = re.compile(r"^model/[^/]+/")
# A branch on the generation: a model, generation or arithmetic number compared with a
# constant that names one (a comparison with 0 checks a caller's value, not a generation),
# a flag that names one generation's steps, or one generation's words record.
GENERATION_BRANCH = re.compile(
    r"\b(model|generation|arith|gen)\b\s*(\(\s*\))?\s*(==|!=|<=|>=|<|>)\s*[1-9]"
    r"|[1-9]\d*\s*(==|!=)\s*[\w.>-]*\b(model|generation|arith|gen)\b"
    r"|\bmodel1_steps\b|\bModel[1-9]Words\b")


def sources(path):
    for folder, dirs, files in os.walk(path):
        dirs.sort()
        for name in sorted(files):
            yield os.path.join(folder, name)


def generation_may_include(layer, file, layer_path, header):
    """A generation's header is for its own folder and for the table of generations
    (src/model/generations.cpp) alone: neither the pipeline nor another generation nor the
    model's shared files include it."""
    if layer != "model":
        return False
    inside = os.path.relpath(file, layer_path).split(os.sep)
    if len(inside) == 1:
        return inside[0] == "generations.cpp"
    return header.split("/")[1] == inside[0]


def code_of(line):
    """The line without its // comment (string literals are left as they are)."""
    return line.split("//", 1)[0]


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
        for file in sources(path):
            shown = os.path.relpath(file, root)
            with open(file, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m:
                        target = m.group(1).split("/")[0]
                        if target not in ALLOWED[layer]:
                            bad.append(f"{shown}:{number}: includes \"{m.group(1)}\"")
                        elif GENERATION_HEADER.match(m.group(1)) and not generation_may_include(
                                layer, file, path, m.group(1)):
                            bad.append(f"{shown}:{number}: includes a generation's header "
                                       f"\"{m.group(1)}\"")
                        continue
                    if layer in PIPELINE and GENERATION_BRANCH.search(code_of(line)):
                        bad.append(f"{shown}:{number}: branches on the generation: "
                                   f"{line.strip()}")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
