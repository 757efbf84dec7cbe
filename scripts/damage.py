#!/usr/bin/env python3
"""Damage campaign: valid archives of real files, damaged the ways disks and networks do,
each run through `drovik test` and `drovik decompress`.

Damage kinds: single bit flips at every bit of both headers, at every chunk word and at
sampled payload positions; truncation at every header offset and at sampled payload
offsets; appended bytes; swapped chunk records (and swapped chunk CRCs); zeroed 512-byte
blocks. Every outcome is classified:

  detected   status 1 and an "error: " message, and no output file appeared or changed
  intact     status 0 and the output equals the original (damage the format may ignore)
  silent     status 0 but the output differs from the original
  crash      ended by a signal (or status >= 128)
  hang       still running at the time limit
  sanitizer  a sanitizer report on standard error
  output     a failed run left a file under the output name, or changed an existing one
  other      anything else (for example status 2)

Usage: scripts/damage.py [--bin build-safety/drovik] [--jobs 6] [--sample N] [--timeout 60]
Exit status 1 when any case is a crash, hang, sanitizer report, silent wrong output or
output change.
"""
import argparse
import concurrent.futures as cf
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer", "UndefinedBehaviorSanitizer")
SENTINEL = b"existing file that a failed decompress must leave alone\n"

# (name, corpus file, offset, length, extra compress options)
SOURCES = [
    ("alice24k", "alice29.txt", 0, 24576, ["--chunk", "1024"]),
    ("kppkn16k", "kppkn.gtb", 0, 16384, ["--chunk", "2048"]),
    ("geo12k", "geo.protodata", 4096, 12288, []),
    ("jpeg8k", "fireworks.jpeg", 10000, 8192, ["--chunk", "1024"]),
    ("urls40k", "urls.10K", 0, 40960, []),
    ("empty", None, 0, 0, []),
]


# Text-like and binary stand-ins from the repository itself, for a checkout without the
# shared corpus beside it: the damage cases need real bytes, not these particular ones.
TEXT_LIKE = {"alice29.txt", "urls.10K"}


def source_bytes(shared, src, off, length, binary):
    path = os.path.join(shared, "corpus", src)
    if os.path.exists(path):
        with open(path, "rb") as f:
            f.seek(off)
            return f.read(length)
    if src in TEXT_LIKE:
        blob = b"".join(open(os.path.join(d, n), "rb").read()
                        for d, _, names in sorted(os.walk(os.path.join(ROOT, "src")))
                        for n in sorted(names))
    else:
        with open(binary, "rb") as f:
            blob = f.read()
    return (blob * (1 + (off + length) // max(len(blob), 1)))[off:off + length]


class Layout:
    """Where the fields of a container archive lie."""

    def __init__(self, data):
        assert data[:4] == b"DVKP"
        self.name_len, = struct.unpack_from("<I", data, 36)
        self.chunks, = struct.unpack_from("<I", data, 28)
        self.crcs = 84 + self.name_len
        self.inner = self.crcs + 4 * self.chunks
        assert data[self.inner:self.inner + 4] == b"DVKB"
        self.records = []  # (word offset, payload start, payload end)
        p = self.inner + 60
        for _ in range(self.chunks):
            w, = struct.unpack_from("<I", data, p)
            length = w & 0x7FFFFFFF
            self.records.append((p, p + 4, p + 4 + length))
            p += 4 + length
        assert p == len(data)
        self.payload = [i for (_, a, b) in self.records for i in range(a, b)]


def flip(data, pos, bit):
    d = bytearray(data)
    d[pos] ^= 1 << bit
    return bytes(d)


def cases_for(data, rng):
    """Yields (kind, description, damaged bytes)."""
    lay = Layout(data)
    # Bit flips: every bit of the container header and of the inner header.
    for pos in range(84):
        for bit in range(8):
            yield "flip container header", f"byte {pos} bit {bit}", flip(data, pos, bit)
    for pos in range(lay.inner, lay.inner + 60):
        for bit in range(8):
            yield "flip inner header", f"byte {pos - lay.inner} bit {bit}", flip(data, pos, bit)
    # The stored name and the chunk CRC list: one bit of every byte.
    for pos in range(84, lay.inner):
        yield "flip name/crc list", f"byte {pos} bit {pos % 8}", flip(data, pos, pos % 8)
    # Chunk words: every bit of the first three and the last, a sampled bit of the rest.
    for i, (w, _, _) in enumerate(lay.records):
        bits = range(32) if i < 3 or i == len(lay.records) - 1 else [rng.randrange(32)]
        for bit in bits:
            yield "flip chunk word", f"chunk {i} bit {bit}", flip(data, w + bit // 8, bit % 8)
    # Payload: sampled positions.
    if lay.payload:
        for pos in sorted(rng.sample(lay.payload, min(48, len(lay.payload)))):
            bit = rng.randrange(8)
            yield "flip payload", f"byte {pos} bit {bit}", flip(data, pos, bit)
    # Truncation at every offset up to the first payload byte, then sampled offsets.
    head_end = lay.records[0][1] if lay.records else len(data)
    for cut in range(0, min(head_end + 1, len(data))):
        yield "truncate header", f"at {cut}", data[:cut]
    if len(data) - 1 > head_end:
        for cut in sorted(rng.sample(range(head_end + 1, len(data)), min(32, len(data) - 1 - head_end))):
            yield "truncate payload", f"at {cut}", data[:cut]
    # Appended bytes.
    for tail, what in ((b"\0", "one zero byte"), (b"\xff", "one 0xff byte"), (b"DVKB", "four bytes"),
                       (bytes(rng.randrange(256) for _ in range(1024)), "1 KiB of noise"),
                       (data, "the archive again")):
        yield "append", what, data + tail
    # Swapped chunk records (whole records, adjacent pairs) and swapped chunk CRCs.
    recs = lay.records
    pairs = [(i, i + 1) for i in range(len(recs) - 1)]
    for i, j in pairs[:12] + ([(0, len(recs) - 1)] if len(recs) > 2 else []):
        a, b = recs[i], recs[j]
        body = data[:a[0]] + data[b[0]:b[2]] + data[a[2]:b[0]] + data[a[0]:a[2]] + data[b[2]:]
        if body != data:
            yield "swap chunk records", f"{i} <-> {j}", body
    for i in range(min(lay.chunks - 1, 4)):
        p = lay.crcs + 4 * i
        body = data[:p] + data[p + 4:p + 8] + data[p:p + 4] + data[p + 8:]
        if body != data:
            yield "swap chunk crcs", f"{i} <-> {i + 1}", body
    # Zeroed 512-byte blocks, as a lost sector reads back.
    for start in range(0, len(data), 512):
        d = bytearray(data)
        d[start:start + 512] = bytes(len(d[start:start + 512]))
        if bytes(d) != data:
            yield "zero block", f"512 bytes at {start}", bytes(d)


def run(cmd, cwd, timeout):
    try:
        p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=timeout)
        return p.returncode, p.stderr.decode("utf-8", "replace"), False
    except subprocess.TimeoutExpired as e:
        err = (e.stderr or b"").decode("utf-8", "replace")
        return None, err, True


def classify(rc, err, hung, ok_output):
    """One run's class; ok_output: for status 0, whether the output is the original."""
    if any(m in err for m in SANITIZER_MARKS):
        return "sanitizer"
    if hung:
        return "hang"
    if rc < 0 or rc >= 128:
        return "crash"
    if rc == 0:
        return "intact" if ok_output else "silent"
    if rc == 1 and err.startswith("error: "):
        return "detected"
    return "other"


def run_case(args, original, index, kind, what, damaged):
    d = tempfile.mkdtemp(prefix=f"dmg{index}-", dir=args.work)
    try:
        with open(os.path.join(d, "a.dvk"), "wb") as f:
            f.write(damaged)
        threads = ["--threads", str(args.threads)]
        rc, err, hung = run([args.bin, "test", "a.dvk", "--quiet"] + threads, d, args.timeout)
        test_class = classify(rc, err, hung, True)
        # Half of the cases decompress onto an existing file with --force, half onto a new name.
        existing = index % 2 == 1
        out = os.path.join(d, "out")
        if existing:
            with open(out, "wb") as f:
                f.write(SENTINEL)
        cmd = [args.bin, "decompress", "a.dvk", "-o", "out", "--quiet"] + threads
        if existing:
            cmd.append("--force")
        rc2, err2, hung2 = run(cmd, d, args.timeout)
        produced = open(out, "rb").read() if os.path.exists(out) else None
        dec_class = classify(rc2, err2, hung2, produced == original)
        if rc2 != 0 and dec_class == "detected":
            expected = SENTINEL if existing else None
            leftovers = set(os.listdir(d)) - {"a.dvk", "out"}
            if produced != expected or leftovers:
                dec_class = "output"
        return dict(kind=kind, what=what, test=test_class, decompress=dec_class,
                    test_err=err.strip()[:300], decompress_err=err2.strip()[:300])
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build-safety", "drovik"))
    ap.add_argument("--shared", default=os.environ.get("DROVIK_SHARED", os.path.join(ROOT, "..", "shared")))
    ap.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 2))
    ap.add_argument("--threads", type=int, default=2, help="--threads of every drovik run")
    ap.add_argument("--sample", type=int, default=0, help="at most N cases per archive (0 = all)")
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds per drovik run")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--json", help="write every case's outcome here")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.work = tempfile.mkdtemp(prefix="drovik-damage-")
    rng = random.Random(args.seed)
    results = []
    if not os.path.isdir(os.path.join(args.shared, "corpus")):
        print(f"note: no shared corpus at {args.shared}; damaging archives of the repository's own files")
    try:
        jobs = []
        with cf.ThreadPoolExecutor(args.jobs) as pool:
            for name, src, off, length, opts in SOURCES:
                plain = b""
                if src:
                    plain = source_bytes(args.shared, src, off, length, args.bin)
                path = os.path.join(args.work, name)
                with open(path, "wb") as f:
                    f.write(plain)
                subprocess.run([args.bin, "compress", name, "-f", "--quiet"] + opts, cwd=args.work, check=True)
                with open(path + ".dvk", "rb") as f:
                    archive = f.read()
                cases = list(cases_for(archive, rng))
                if args.sample and len(cases) > args.sample:
                    cases = rng.sample(cases, args.sample)
                for kind, what, damaged in cases:
                    jobs.append((name, pool.submit(run_case, args, plain, len(jobs), kind, what, damaged)))
            for name, fut in jobs:
                r = fut.result()
                r["archive"] = name
                results.append(r)
    finally:
        shutil.rmtree(args.work, ignore_errors=True)

    classes = ["detected", "intact", "silent", "crash", "hang", "sanitizer", "output", "other"]
    kinds = []
    for r in results:
        if r["kind"] not in kinds:
            kinds.append(r["kind"])
    print(f"drovik damage campaign: {args.bin}")
    print(f"archives: {', '.join(s[0] for s in SOURCES)}; {len(results)} damaged files, "
          f"{2 * len(results)} runs (test + decompress)\n")
    head = "| damage | runs | " + " | ".join(classes) + " |"
    print(head)
    print("|" + "---|" * (len(classes) + 2))
    totals = {c: 0 for c in classes}
    for k in kinds + ["all"]:
        rows = results if k == "all" else [r for r in results if r["kind"] == k]
        counts = {c: 0 for c in classes}
        for r in rows:
            counts[r["test"]] += 1
            counts[r["decompress"]] += 1
        if k == "all":
            totals = counts
        label = "**all**" if k == "all" else k
        print(f"| {label} | {2 * len(rows)} | " + " | ".join(str(counts[c]) for c in classes) + " |")
    bad = [r for r in results if {r["test"], r["decompress"]} & {"silent", "crash", "hang", "sanitizer", "output", "other"}]
    if bad:
        print("\ncases that are not detected or intact:")
        for r in bad[:40]:
            print(f"  {r['archive']}: {r['kind']} {r['what']}: test={r['test']} decompress={r['decompress']}"
                  f"\n    {r['test_err'][:160]!r}\n    {r['decompress_err'][:160]!r}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    failing = sum(totals[c] for c in ("silent", "crash", "hang", "sanitizer", "output"))
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
