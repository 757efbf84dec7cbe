#!/usr/bin/env bash
# Writes the archives of tests/vectors and their MANIFEST.tsv again, from seeded originals,
# with the programs of a build and its make_vectors helper:
#
#   cmake --build BUILD --target drovik dvk make_vectors && tests/vectors/make.sh BUILD
#
# The tests read the committed files; run this only to add a vector or after a deliberate
# format change (the default archives never change a byte: expect no diff for them).
set -euo pipefail
export LC_ALL=C
build=$(cd "${1:?usage: make.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
drovik="$build/drovik" dvk="$build/dvk" mk="$build/make_vectors"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$here"
rm -f ./*.dvk ./*.txt ./*.bin
manifest="$tmp/MANIFEST.tsv"
printf '# file\texpect\tstatus\tsha256 of the original (ok) or the message (refused)\n' >"$manifest"

gen() { "$mk" input "$@"; }  # KIND SIZE SEED OUT
good() {                     # ARCHIVE ORIGINAL
  printf '%s\tok\t0\t%s\n' "$1" "$(sha256sum <"$2" | cut -d' ' -f1)" >>"$manifest"
}
refused() { # ARCHIVE: the library's status and message
  local verdict
  verdict=$("$mk" verdict "$1")
  [ "${verdict%%$'\t'*}" != OK ] || { echo "make.sh: $1 is not refused" >&2; exit 1; }
  printf '%s\trefused\t%s\n' "$1" "$verdict" >>"$manifest"
}
# patch FILE OFFSET HEXBYTES [xor|crc]: writes (xor: xors in) bytes at OFFSET (negative:
# from the end; crcs and inner name where a container's chunk CRCs and inner archive
# start); crc: then writes the container's header CRC again, so that only the change itself
# is the damage.
patch() {
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys, zlib
path, hexb = sys.argv[1], bytes.fromhex(sys.argv[3])
mode = sys.argv[4] if len(sys.argv) > 4 else ''
b = bytearray(open(path, 'rb').read())
def places():  # where the chunk CRC list and the inner archive of a container start
    version, n = struct.unpack_from('<II', b, 4)[0], struct.unpack_from('<I', b, 28)[0]
    crcs = (84 if version in (1, 3) else 140) + struct.unpack_from('<I', b, 36)[0]
    return crcs, crcs + 4 * n
crcs, inner = places() if b[:4] == b'DVKP' else (0, 0)
off = eval(sys.argv[2], {'crcs': crcs, 'inner': inner}) % len(b)
for i, v in enumerate(hexb):
    b[off + i] = (b[off + i] ^ v) if mode == 'xor' else v
if mode == 'crc':
    struct.pack_into('<I', b, 80, zlib.crc32(b[84:inner], zlib.crc32(b[0:80])))
open(path, 'wb').write(b)
PY
}

# The originals: tiny ones kept beside the archives, the larger ones made again from a seed.
gen text 3000 1 text-3k.txt
gen x86 2900 2 x86-3k.bin
gen text 16384 3 "$tmp/text-16k"
gen code 12288 4 "$tmp/code-12k"
gen x86 24576 5 "$tmp/x86-24k"
gen table 65536 6 "$tmp/table-64k"
gen text 8192 7 "$tmp/text-8k"
gen x86 8192 8 "$tmp/x86-8k"
# 1 MiB and 1 KiB (two members of 1 MiB at the least member size; cold halves need chunks
# of 1 MiB and a rest chunk): repeated, so that the archives stay small.
repeat() { for _ in $(seq 128); do cat "$1"; done; head -c 1024 "$1"; }
repeat "$tmp/text-8k" >"$tmp/text-1025k"
repeat "$tmp/x86-8k" >"$tmp/x86-1025k"
# The programs store each original's name and time: the same time for every one.
touch -d @1700000000 text-3k.txt x86-3k.bin "$tmp"/*

c1() { "$drovik" c --quiet "$@"; }
# Model 1: DVKB in a DVKP container of version 1 (one member) or 2 (several).
c1 text-3k.txt m1-one-chunk.dvk
good m1-one-chunk.dvk text-3k.txt
c1 --chunk 1024 "$tmp/text-16k" m1-primed.dvk
good m1-primed.dvk "$tmp/text-16k"
c1 --chunk 1024 "$tmp/x86-24k" m1-e8e9.dvk
good m1-e8e9.dvk "$tmp/x86-24k"
c1 --best --chunk 1024 "$tmp/code-12k" m1-best.dvk
good m1-best.dvk "$tmp/code-12k"
c1 --member-size 1M "$tmp/text-1025k" m1-members.dvk
good m1-members.dvk "$tmp/text-1025k"
"$dvk" -q -2 -N -c x86-3k.bin >m1-dvk-named.dvk
good m1-dvk-named.dvk x86-3k.bin
# What the programs do not write: a bare inner archive with segments, and the read-only
# generations (in a version-1 container).
"$mk" segments 4 "$tmp/text-16k" m1-bare-segments.dvk
good m1-bare-segments.dvk "$tmp/text-16k"
for g in DVKA DVK9 DVK8 DVK7; do
  "$mk" legacy "$g" "$tmp/code-12k" "legacy-$g.dvk"
  good "legacy-$g.dvk" "$tmp/code-12k"
done

# Model 2: DVKC in a DVKP container of version 3 (one member) or 4 (several).
c2() { "$drovik" c --quiet --model 2 "$@"; }
c2 text-3k.txt m2-one-chunk.dvk
good m2-one-chunk.dvk text-3k.txt
c2 --chunk 1024 "$tmp/table-64k" m2-prime2.dvk
good m2-prime2.dvk "$tmp/table-64k"
c2 --chunk 1048576 "$tmp/x86-1025k" m2-cold-halves.dvk
good m2-cold-halves.dvk "$tmp/x86-1025k"
c2 --member-size 1M "$tmp/text-1025k" m2-members.dvk
good m2-members.dvk "$tmp/text-1025k"
# Earlier drovik's model-2 archives, kept with the tests that pin them.
for f in model2-revision1.dvk model2-revision2-table.dvk; do
  "$drovik" d --quiet "../codec/data/$f" "$tmp/$f.out"
  good "../codec/data/$f" "$tmp/$f.out"
done

# Damaged: each one byte or cut away from a good archive.
cp m1-primed.dvk bad-m1-payload.dvk
patch bad-m1-payload.dvk -200 10 xor
refused bad-m1-payload.dvk
cp m1-primed.dvk bad-m1-header-crc.dvk
patch bad-m1-header-crc.dvk 40 01 xor
refused bad-m1-header-crc.dvk
head -c -100 m1-primed.dvk >bad-m1-truncated.dvk
refused bad-m1-truncated.dvk
cp m1-one-chunk.dvk bad-m1-chunk-crc.dvk
patch bad-m1-chunk-crc.dvk crcs 01 crc
refused bad-m1-chunk-crc.dvk
cp m1-primed.dvk bad-m1-disagrees.dvk  # the container's chunk size
patch bad-m1-disagrees.dvk 24 00080000 crc
refused bad-m1-disagrees.dvk
cp m1-primed.dvk bad-m1-inner-word.dvk  # the inner header's e8e9 word
patch bad-m1-inner-word.dvk inner+52 07
refused bad-m1-inner-word.dvk
cp m1-bare-segments.dvk bad-bare-chunk-size.dvk
patch bad-bare-chunk-size.dvk 12 00000000
refused bad-bare-chunk-size.dvk
cp legacy-DVK9.dvk bad-dvk9-payload.dvk
patch bad-dvk9-payload.dvk -300 40 xor
refused bad-dvk9-payload.dvk
cp m2-one-chunk.dvk bad-m2-payload.dvk
patch bad-m2-payload.dvk -100 04 xor
refused bad-m2-payload.dvk
head -c 3000 m2-members.dvk >bad-m2-truncated.dvk  # within the first member
refused bad-m2-truncated.dvk
# Refused as legacy GPU work (flags bit 1: prime2 chunks through the GPU kernels).
cp legacy-DVK9.dvk legacy-DVK9-gpu.dvk
patch legacy-DVK9-gpu.dvk inner+44 02 xor
refused legacy-DVK9-gpu.dvk
# Unsupported: a container version and an inner magic of a later drovik; no archive at all.
cp m1-one-chunk.dvk unsupported-container-5.dvk
patch unsupported-container-5.dvk 4 05
refused unsupported-container-5.dvk
cp m1-bare-segments.dvk unsupported-inner-DVKZ.dvk
patch unsupported-inner-DVKZ.dvk 0 44564b5a
refused unsupported-inner-DVKZ.dvk
cp m2-one-chunk.dvk unsupported-m2-revision-9.dvk  # the model revision word
patch unsupported-m2-revision-9.dvk inner+48 09
refused unsupported-m2-revision-9.dvk
printf 'hello, not an archive\n' >not-an-archive.dvk
refused not-an-archive.dvk

mv "$manifest" MANIFEST.tsv
ls -l ./*.dvk | awk '{ s += $5 } END { print NR " archives, " s " bytes" }'
