"""Joins whole archives of consecutive pieces of one original (container version 1, or 3
around DVKC) into the members of one archive (version 2, or 4): each gets the extension
that places it in the whole, the last the whole's size and SHA-256, and every header its
CRC again. The library cuts members of 1 MiB and up only; joined pieces of a few hundred
bytes give seeds with several members that a fuzz run still decodes quickly.

    join_members.py OUT PIECE ARCHIVE [PIECE ARCHIVE ...]
"""
import hashlib
import struct
import sys
import zlib

HEADER = 84  # the fixed part of versions 1 and 3; 2 and 4 add 56 bytes after it


def main():
    out, pieces, archives = sys.argv[1], sys.argv[2::2], sys.argv[3::2]
    whole = b"".join(open(p, "rb").read() for p in pieces)
    joined, offset = bytearray(), 0
    for k, path in enumerate(archives):
        d = open(path, "rb").read()
        version, = struct.unpack_from("<I", d, 4)
        size, = struct.unpack_from("<Q", d, 8)
        if d[:4] != b"DVKP" or version not in (1, 3):
            sys.exit("join_members: %s is not a whole archive of one member" % path)
        last = k == len(archives) - 1
        mark = struct.pack("<IIQQ", k, 1 if last else 0, offset, len(whole) if last else 0)
        mark += hashlib.sha256(whole).digest() if last else bytes(32)
        h = bytearray(d[:HEADER] + mark + d[HEADER:])
        struct.pack_into("<I", h, 4, version + 1)
        name_len, = struct.unpack_from("<I", h, 36)
        chunks, = struct.unpack_from("<I", h, 28)
        tail = HEADER + len(mark) + name_len + 4 * chunks
        struct.pack_into("<I", h, 80, zlib.crc32(bytes(h[HEADER:tail]), zlib.crc32(bytes(h[:80]))))
        joined += h
        offset += size
    if offset != len(whole):
        sys.exit("join_members: the archives do not hold the pieces")
    open(out, "wb").write(bytes(joined))


if __name__ == "__main__":
    main()
