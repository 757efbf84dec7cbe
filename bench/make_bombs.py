#!/usr/bin/python3
"""Writes decode bombs for the damage measurements: a real archive's header words over many
large chunks whose records are far too short (or garbage), in a container whose header CRC
is valid, so that only decoding can find the damage.

usage: make_bombs.py SOURCE.dvk OUT_DIR [CHUNKS...]
"""
import os
import random
import struct
import sys
import zlib

CHUNK = 4 << 20


def split(archive):
    """(container version, inner archive) of a single-member DVKP archive."""
    assert archive[:4] == b"DVKP"
    version, = struct.unpack_from("<I", archive, 4)
    name_len, = struct.unpack_from("<I", archive, 36)
    count, = struct.unpack_from("<I", archive, 28)
    inner = archive[84 + name_len + 4 * count:]
    return version, inner


def container(version, inner, orig_size, count, crcs):
    name = b"b"
    head = bytearray(b"DVKP" + struct.pack("<IQQIIIIq", version, orig_size, len(inner), CHUNK,
                                           count, 1, len(name), 0))
    head += bytes(32) + bytes(4) + name + b"".join(struct.pack("<I", c) for c in crcs)
    crc = zlib.crc32(bytes(head[84:]), zlib.crc32(bytes(head[:80])))
    struct.pack_into("<I", head, 80, crc)
    return bytes(head) + inner


def orig_size(count):
    """The chunks' size, within the largest original an archive may hold (2 GiB - 1)."""
    return min(count * CHUNK, (1 << 31) - 1)


def bomb(source, count, payload, pool):
    version, inner = split(source)
    head = bytearray(inner[:60])
    struct.pack_into("<QI", head, 4, orig_size(count), CHUNK)
    struct.pack_into("<I", head, 20, count)
    # Every chunk in the pool, all of them coded from cold models before any check, or a
    # pool of four.
    pool = count if pool == "all" else min(count, 4)
    struct.pack_into("<II", head, 24, pool, pool)
    struct.pack_into("<I", head, 40, pool)
    records = b"".join(struct.pack("<I", len(p)) + p for p in (payload(c) for c in range(count)))
    return container(version, bytes(head) + records, orig_size(count), count, [0] * count)


def main():
    source = open(sys.argv[1], "rb").read()
    out = sys.argv[2]
    counts = [int(c) for c in sys.argv[3:]] or [16, 64, 512]
    rng = random.Random(7)
    short = 1 if inner_magic(source) == b"DVKC" else 4
    for count in counts:
        kinds = {
            "short": lambda c: bytes([0x5A] * short),
            "garbage": lambda c: bytes(rng.getrandbits(8) for _ in range(256)),
        }
        for kind, payload in kinds.items():
            for pool in ("all", "four"):
                path = os.path.join(out, "%s-%s-%d.dvk" % (kind, pool, count))
                with open(path, "wb") as f:
                    f.write(bomb(source, count, payload, pool))


def inner_magic(source):
    return split(source)[1][:4]


if __name__ == "__main__":
    main()
