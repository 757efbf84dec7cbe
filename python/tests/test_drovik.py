"""The Python package drovik: every call against the library and the drovik program.

Run by CTest with PYTHONPATH at the build tree's package and DROVIK_BIN at the program
built beside it; inputs are made here (seeded), files go to pytest's temporary directory."""

import array
import hashlib
import io
import os
import random
import re
import shutil
import subprocess
import sys
import tarfile
import threading
import time

import pytest

import drovik
from drovik import _drovik
from drovik.errors import error_for

MiB = 1 << 20


def text(lines, seed=1):
    """Log-like text: compressible, different for each seed."""
    r = random.Random(seed)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"request", b"reply", b"error", b"ok"]
    return b"".join(b"%06d %s %s %d\n" % (i, r.choice(words), r.choice(words), r.randrange(1000))
                    for i in range(lines))


TEXT = text(3000)  # about 60 KB
# Two members of 1 MiB at the smallest member size: mostly noise (stored raw, so quick)
# with text at both ends so that both members code something.
MIXED = text(2000, 2) + random.Random(3).randbytes(MiB + 100000) + text(2000, 4)
INPUTS = {
    "empty": b"",
    "one byte": b"x",
    "text": TEXT,
    "noise": random.Random(5).randbytes(5000),
}
MTIME = 1700000000


@pytest.fixture(scope="module")
def mixed_archive():
    return drovik.compress(MIXED, preset=0, member_size=MiB, name="mixed", mtime=MTIME)


def drovik_program(tmp_path, data, name, *options):
    """The archive the drovik program writes for data stored under name, time MTIME."""
    program = os.environ.get("DROVIK_BIN")
    if not program:
        pytest.skip("DROVIK_BIN names no drovik program (CTest sets it to the build's)")
    src = tmp_path / name
    src.write_bytes(data)
    os.utime(src, (MTIME, MTIME))
    out = tmp_path / (name + ".dvk")
    subprocess.run([program, "c", str(src), str(out), "--quiet", *options],
                   check=True, capture_output=True)
    return out.read_bytes()


# --- one-shot calls ------------------------------------------------------------------


@pytest.mark.parametrize("key", INPUTS)
@pytest.mark.parametrize("settings", [{}, {"threads": 1}, {"chunk": 1024, "prime_chunks": 2}],
                         ids=["default", "one thread", "small chunks"])
def test_compress_round_trip(key, settings):
    data = INPUTS[key]
    archive = drovik.compress(data, **settings)
    assert archive[:4] == b"DVKP"
    assert len(archive) <= drovik.compress_bound(len(data))
    assert drovik.decompress(archive) == data
    assert drovik.decompress(bytearray(archive), threads=2) == data
    # Output never depends on the thread count.
    assert drovik.compress(data, **dict(settings, threads=3)) == archive


def test_best_is_no_larger_and_decodes():
    data = TEXT[:20000]
    best = drovik.compress(data, best=True)
    assert len(best) <= len(drovik.compress(data))
    assert drovik.decompress(best) == data


def test_members_and_concatenation(mixed_archive):
    assert drovik.decompress(mixed_archive) == MIXED
    # Whole archives one after another restore as the concatenation, as `cat` makes them.
    assert drovik.decompress(mixed_archive + drovik.compress(TEXT)) == MIXED + TEXT


# Level 0 is drovik's own default for inputs of one member (up to 256 MiB).
@pytest.mark.parametrize("case", [
    ("text", "log.txt", {"preset": 0}),
    ("noise", "noise.bin", {"threads": 2, "model": 1}),  # model 1 over level 6
    ("empty", "empty", {"preset": 0}),
])
def test_archives_match_the_program(tmp_path, case):
    key, name, settings = case
    data = INPUTS[key]
    assert drovik.compress(data, name=name, mtime=MTIME, **settings) == drovik_program(
        tmp_path, data, name)


def dvk_program(tmp_path, data, *options):
    """The archive dvk writes for data (stored under "in", time MTIME) with options."""
    program = os.environ.get("DVK_BIN")
    if not program:
        pytest.skip("DVK_BIN names no dvk program (CTest sets it to the build's)")
    src = tmp_path / "in"
    src.write_bytes(data)
    os.utime(src, (MTIME, MTIME))
    return subprocess.run([program, "-c", "-q", *options, str(src)], check=True,
                          capture_output=True).stdout


# (preset, dvk's options): every model and chunk kind, the search, and -e over a level.
PRESETS = [(None, []), (0, ["-0"]), (2, ["-2"]), (4, ["-4"]), (6, ["-6"]), (8, ["-8"]),
           (9, ["-9"]), (3 | drovik.PRESET_EXTREME, ["-3", "-e"])]


@pytest.mark.parametrize("preset, options", PRESETS, ids=[" ".join(o) or "default"
                                                          for _, o in PRESETS])
def test_presets_are_dvks_levels(tmp_path, preset, options):
    data = TEXT[:20000]
    archive = drovik.compress(data, preset=preset, name="in", mtime=MTIME)
    assert archive == dvk_program(tmp_path, data, *options)
    assert drovik.decompress(archive) == data


def test_default_members_are_dvks(tmp_path):
    # Over one member's size, the default's members are dvk -6's (given the same size).
    archive = drovik.compress(MIXED, member_size=MiB, name="in", mtime=MTIME)
    assert drovik.info(archive).model == 2 and drovik.info(archive).members == 2
    assert archive == dvk_program(tmp_path, MIXED, "--member-size=1M")


@pytest.mark.parametrize("settings, words", [
    ({"model": 3}, "model must be 1 or 2 (None: the preset's), not 3"),
    ({"preset": 10}, "preset must be 0 .. 9, optionally | PRESET_EXTREME (None: 6), not 10"),
    ({"preset": -1}, "not -1"),
    ({"member_size": 1000}, "member_size must be 1 MiB .. 2 GiB - 1 (None: the preset's)"),
    ({"threads": 300}, "threads must be 0 (automatic) or 1 .. 256, not 300"),
])
def test_messages_name_the_arguments(settings, words):
    for call in (drovik.compress, drovik.compress_memory, lambda d, **s: drovik.Compressor(**s)):
        with pytest.raises(drovik.UsageError, match=re.escape(words)):
            call(TEXT, **settings)


def test_member_archives_match_the_program(tmp_path, mixed_archive):
    assert mixed_archive == drovik_program(tmp_path, MIXED, "mixed", "--member-size", "1M")


def test_info_describes_the_archive(tmp_path, mixed_archive):
    path = tmp_path / "mixed.dvk"
    path.write_bytes(mixed_archive)
    for source in (mixed_archive, str(path), path, io.BytesIO(mixed_archive)):
        info = drovik.info(source)
        assert isinstance(info, drovik.ArchiveInfo)
        assert (info.original_size, info.archive_size) == (len(MIXED), len(mixed_archive))
        assert (info.name, info.name_bytes, info.mtime) == ("mixed", b"mixed", MTIME)
        assert info.sha256 == hashlib.sha256(MIXED).digest()
        assert info.hexdigest == hashlib.sha256(MIXED).hexdigest()
        assert (info.magic, info.generation, info.model) == ("DVKB", 11, 1)
        assert (info.container, info.archives) == (True, 1)
        assert info.members == len(info.member_list) == 2
        first, second = info.member_list
        assert (first.index, first.offset, first.original_size, first.last) == (0, 0, MiB, False)
        assert (second.index, second.offset, second.last) == (1, MiB, True)
        assert first.original_size + second.original_size == len(MIXED)
        assert first.archive_size + second.archive_size <= len(mixed_archive)
    both = drovik.info(mixed_archive + drovik.compress(TEXT))
    assert (both.archives, both.original_size) == (2, len(MIXED) + len(TEXT))


def test_memory_estimates():
    archive = drovik.compress(TEXT)
    assert drovik.decompress_memory(archive[:4096], threads=1) > 0
    assert drovik.compress_memory(TEXT, threads=1) > 0
    assert drovik.compress_memory(10 * MiB) >= drovik.compress_memory(TEXT)
    # The figure is the model's the call will use: the default's model 2 takes more.
    assert drovik.compress_memory(TEXT, threads=2) > drovik.compress_memory(
        TEXT, preset=0, threads=2)
    assert drovik.compress_memory(TEXT, model=1, threads=2, name="x", mtime=MTIME) == \
        drovik.compress_memory(TEXT, preset=0, threads=2)


# --- incremental objects -------------------------------------------------------------


def pieces(data, sizes):
    """data cut into pieces of the given sizes in turn (odd sizes, a zero among them)."""
    at, i = 0, 0
    while at < len(data):
        n = sizes[i % len(sizes)]
        yield data[at:at + n]
        at += n
        i += 1


ODD = [1, 0, 7, 4099, 65537, 333]


@pytest.mark.parametrize("key", ["empty", "text", "mixed"])
def test_compressor_in_odd_pieces(key, mixed_archive):
    data = MIXED if key == "mixed" else INPUTS[key]
    settings = {"preset": 0, "member_size": MiB, "name": "mixed", "mtime": MTIME} \
        if key == "mixed" else {}
    c = drovik.Compressor(**settings)
    out = b"".join(c.compress(p) for p in pieces(data, ODD)) + c.flush()
    assert out == (mixed_archive if key == "mixed" else drovik.compress(data))
    with pytest.raises(ValueError):
        c.compress(b"more")


def test_compressor_gives_each_member_before_flush(mixed_archive):
    # MIXED is two members of 1 MiB: once the input has gone past the first, compress()
    # returns the first member's whole archive, before flush().
    c = drovik.Compressor(preset=0, member_size=MiB, name="mixed", mtime=MTIME)
    early = c.compress(MIXED[:MiB]) + c.compress(MIXED[MiB:MiB + 10])
    first = drovik.info(mixed_archive).member_list[0]
    assert early == mixed_archive[:first.archive_size]
    assert early + c.compress(MIXED[MiB + 10:]) + c.flush() == mixed_archive


@pytest.mark.parametrize("max_length", [-1, 1000])
def test_decompressor_in_odd_pieces(mixed_archive, max_length):
    d = drovik.Decompressor()
    trailing = b"after the archive"
    out = []
    for p in pieces(mixed_archive + trailing, ODD):
        out.append(d.decompress(p, max_length))
        assert max_length < 0 or len(out[-1]) <= max_length
    while not d.eof:
        assert not d.needs_input
        out.append(d.decompress(b"", max_length))
    assert b"".join(out) == MIXED
    assert d.unused_data == trailing
    with pytest.raises(EOFError):
        d.decompress(b"x")


def test_decompressor_reports_damage():
    archive = bytearray(drovik.compress(TEXT))
    archive[len(archive) // 2] ^= 0x10
    d = drovik.Decompressor()
    with pytest.raises(drovik.CorruptError):
        d.decompress(bytes(archive))
    # A truncated archive simply waits for more input.
    d = drovik.Decompressor()
    assert d.decompress(drovik.compress(TEXT)[:-10]) == b""
    assert not d.eof and d.needs_input


# --- file objects ----------------------------------------------------------------------


def test_open_binary(tmp_path, mixed_archive):
    path = tmp_path / "mixed.dvk"
    with drovik.open(path, "wb", preset=0, member_size=MiB, mtime=MTIME) as f:
        assert f.writable() and not f.readable()
        for p in pieces(MIXED, ODD):
            f.write(p)
        assert f.tell() == len(MIXED)
    # The stored name is the file's own, less ".dvk".
    assert path.read_bytes() == mixed_archive
    with drovik.open(path) as f:
        assert f.read(5) == MIXED[:5]
        assert f.readline() == MIXED[5:MIXED.index(b"\n") + 1]
        rest = f.read()
        assert f.read() == b""
    assert MIXED[:5] + MIXED[5:MIXED.index(b"\n") + 1] + rest == MIXED
    assert f.closed
    with pytest.raises(ValueError):
        f.read()
    # Appending writes a second archive; reading restores both.
    with drovik.open(path, "ab") as f:
        f.write(TEXT)
    with drovik.open(str(path), "rb") as f:
        assert f.read() == MIXED + TEXT
    with pytest.raises(FileExistsError):
        drovik.open(path, "xb")


def test_open_text_and_iteration(tmp_path):
    lines = ["naïve café %d\n" % i for i in range(2000)]
    path = tmp_path / "lines.txt.dvk"
    with drovik.open(path, "wt", encoding="utf-8") as f:
        f.writelines(lines)
    assert drovik.info(path).name == "lines.txt"
    with drovik.open(path, "rt", encoding="utf-8") as f:
        assert list(f) == lines
    with drovik.open(path, "rb") as f:
        assert sum(1 for _ in f) == len(lines)
    with pytest.raises(ValueError):
        drovik.open(path, "rb", encoding="utf-8")
    with pytest.raises(ValueError):
        drovik.open(path, "rw")


def test_file_objects_and_copyfileobj(mixed_archive):
    target = io.BytesIO()
    with drovik.open(target, "wb", preset=0, member_size=MiB, name="mixed", mtime=MTIME) as f:
        shutil.copyfileobj(io.BytesIO(MIXED), f, 70001)
    assert not target.closed  # a file object given to open() stays the caller's
    assert target.getvalue() == mixed_archive
    out = io.BytesIO()
    with drovik.open(io.BytesIO(mixed_archive)) as f:
        shutil.copyfileobj(f, out, 12345)
    assert out.getvalue() == MIXED


class StingyWriter(io.RawIOBase):
    """A raw target whose write() takes at most `most` bytes a call (None: returns None, as
    a non-blocking stream with no room does). It fails the call once asked again and again
    without taking anything, so that retrying for ever shows as an error, not a hang."""

    def __init__(self, most):
        self.most = most
        self.data = bytearray()
        self.calls_without_progress = 0

    def writable(self):
        return True

    def write(self, b):
        n = min(self.most or 0, len(b))
        if n == 0:
            self.calls_without_progress += 1
            assert self.calls_without_progress < 100, "write() retried without progress"
        self.data += b[:n]
        return None if self.most is None else n


WRITER_CASES = [
    # (target's most bytes a call, the exception the write fails with, part of its text)
    (333, None, None),  # short counts: the rest is retried, every byte arrives
    (None, BlockingIOError, "without blocking"),
    (0, OSError, "short write"),
]


@pytest.mark.parametrize("most, cause, text", WRITER_CASES, ids=["short", "none", "zero"])
def test_writing_to_a_target_that_takes_less(most, cause, text):
    target = StingyWriter(most)
    if cause is None:
        with drovik.open(target, "wb") as f:
            f.write(TEXT)
        assert bytes(target.data) == drovik.compress(TEXT)
        return
    # An OSError, as a failed write of the file object's own would be, with that failure
    # as its cause.
    with pytest.raises(OSError) as caught:
        with drovik.open(target, "wb") as f:
            f.write(TEXT)
    assert isinstance(caught.value, drovik.StreamIOError)
    assert type(caught.value.__cause__) is cause and text in str(caught.value.__cause__)
    assert target.data == b""


def test_tarfile_streams(tmp_path):
    members = {"a.txt": TEXT, "dir/b.bin": INPUTS["noise"], "empty": b""}
    path = tmp_path / "files.tar.dvk"
    with drovik.open(path, "wb") as f, tarfile.open(fileobj=f, mode="w|") as tar:
        for name, data in members.items():
            entry = tarfile.TarInfo(name)
            entry.size = len(data)
            tar.addfile(entry, io.BytesIO(data))
    found = {}
    with drovik.open(path, "rb") as f, tarfile.open(fileobj=f, mode="r|") as tar:
        for entry in tar:
            found[entry.name] = tar.extractfile(entry).read()
    assert found == members


def test_closing_a_reader_early(tmp_path, mixed_archive):
    path = tmp_path / "mixed.dvk"
    path.write_bytes(mixed_archive)
    f = drovik.open(path)
    assert f.read(10) == MIXED[:10]
    f.close()  # stops the decoding under way
    assert f.closed


def test_objects_left_open_at_exit(tmp_path):
    # At exit a file being written gets the rest of its archive; a reader and a compressor
    # never finished are stopped, and the interpreter ends normally.
    archive = tmp_path / "left.dvk"
    source = tmp_path / "source.dvk"
    source.write_bytes(drovik.compress(MIXED, member_size=MiB))
    script = ("import drovik, sys\n"
              "f = drovik.open(sys.argv[1], 'wb'); f.write(b'left open ' * 5000)\n"
              "c = drovik.Compressor(); c.compress(b'never flushed')\n"
              "r = drovik.open(sys.argv[2]); r.read(3)\n")
    subprocess.run([sys.executable, "-c", script, str(archive), str(source)], check=True,
                   timeout=120)
    assert drovik.decompress(archive.read_bytes()) == b"left open " * 5000


# --- errors ----------------------------------------------------------------------------


def damaged(archive, at, bit=0x04):
    b = bytearray(archive)
    b[at] ^= bit
    return bytes(b)


def legacy_gpu_archive():
    """A bare inner archive relabelled as a DVK8 one whose flags say GPU priming."""
    archive = drovik.compress(TEXT[:3000], preset=0)
    inner = bytearray(archive[-drovik.info(archive).inner_size:])
    assert inner[:4] == b"DVKB"
    inner[:4] = b"DVK8"
    inner[44] |= 2
    return bytes(inner)


class FailingReader(io.RawIOBase):

    def readable(self):
        return True

    def readinto(self, b):
        raise OSError("the disk went away")


class NotReadyReader(io.RawIOBase):
    """A non-blocking raw source: its bytes, then None (nothing ready yet, not the end)."""

    def __init__(self, data):
        self.source = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, b):
        return self.source.readinto(b) or None


ARCHIVE = drovik.compress(TEXT)
ERROR_CASES = [
    ("truncated", drovik.CorruptError, lambda: drovik.decompress(ARCHIVE[:-7])),
    ("flipped bit", drovik.CorruptError, lambda: drovik.decompress(damaged(ARCHIVE, 300))),
    ("not an archive", drovik.CorruptError, lambda: drovik.decompress(b"not an archive" * 9)),
    ("trailing bytes", drovik.CorruptError, lambda: drovik.decompress(ARCHIVE + b"junk")),
    ("damaged info", drovik.CorruptError, lambda: drovik.info(ARCHIVE[:30])),
    ("bad chunk size", drovik.UsageError, lambda: drovik.compress(TEXT, chunk=3)),
    ("bad member size", drovik.UsageError, lambda: drovik.compress(TEXT, member_size=1000)),
    ("GPU backend", drovik.UnsupportedError,
     lambda: _drovik.compress(TEXT, b"", 0, {"backend": 1})),
    # Refused by the library where it has the model field, else by the package.
    ("unknown model", drovik.UsageError if _drovik.has_model else drovik.UnsupportedError,
     lambda: drovik.compress(TEXT, model=99)),
    ("memory limit", drovik.OutOfMemoryError,
     lambda: drovik.decompress(ARCHIVE, memory_limit=4096)),
    ("failing reader", drovik.StreamIOError, lambda: drovik.open(FailingReader()).read()),
    # Nothing ready after one whole archive is not the end of a concatenation.
    ("reader not ready", drovik.StreamIOError,
     lambda: drovik.open(NotReadyReader(ARCHIVE)).read()),
    ("legacy", drovik.LegacyError, lambda: drovik.decompress(legacy_gpu_archive())),
    ("cancelled", drovik.CancelledError,
     lambda: _drovik.compress_stream(io.BytesIO(TEXT).readinto, lambda v: None, b"", 0, {},
                                     lambda: True)),
]


@pytest.mark.parametrize("case", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_each_error_class(case):
    _, cls, call = case
    with pytest.raises(cls) as caught:
        call()
    error = caught.value
    assert isinstance(error, drovik.Error)
    assert error.code == cls.code and error.message == str(error) and error.message
    if cls is drovik.StreamIOError:
        assert isinstance(error.__cause__, OSError)


def compressor(data):
    c = drovik.Compressor()
    return c.compress(data) + c.flush()


def after_the_end(data):
    # The archive has ended with output still to take: more input is unused data.
    d = drovik.Decompressor()
    d.decompress(ARCHIVE, max_length=1)
    d.decompress(data)
    return d.unused_data


def file_write(data):
    target = io.BytesIO()
    with drovik.open(target, "wb") as f:
        f.write(data)
    return target.getvalue()


NOT_DATA = (100000, "text", None)  # an int would be that many zero bytes
DATA_ENTRIES = [
    # (call, bytes it takes, what it must refuse)
    (drovik.compress, TEXT, NOT_DATA),
    (drovik.decompress, ARCHIVE, NOT_DATA),
    (compressor, TEXT, NOT_DATA),
    (lambda data: drovik.Decompressor().decompress(data), ARCHIVE, NOT_DATA),
    (after_the_end, b"trailing", NOT_DATA),
    (file_write, TEXT, NOT_DATA),
    (drovik.info, ARCHIVE, (100000, None)),  # a str is a path here
    (drovik.compress_memory, TEXT, (True, "text", None)),  # an int is a size here
    (drovik.decompress_memory, ARCHIVE, NOT_DATA),
]


@pytest.mark.parametrize("call, data, refused", DATA_ENTRIES, ids=[
    "compress", "decompress", "Compressor", "Decompressor", "after the end", "file write",
    "info", "compress_memory", "decompress_memory"])
def test_data_must_be_bytes_like(call, data, refused):
    # Any buffer is data, as in lzma; nothing else is.
    assert call(array.array("B", data)) == call(data)
    for value in refused:
        with pytest.raises(TypeError, match="bytes-like"):
            call(value)


def test_error_codes():
    classes = {
        1: drovik.UsageError, 2: drovik.CorruptError, 3: drovik.UnsupportedError,
        4: drovik.OutOfMemoryError, 5: drovik.StreamIOError, 6: drovik.LegacyError,
        7: drovik.BackendError, 8: drovik.InternalError, 9: drovik.CancelledError,
    }
    assert {c.code for c in drovik.Error.__subclasses__()} == set(classes)
    for code, cls in classes.items():
        e = error_for(code, "message %d" % code)
        assert type(e) is cls and e.code == code and str(e) == "message %d" % code
    # A code newer than the package is still an Error with its code.
    e = error_for(42, "new")
    assert type(e) is drovik.Error and e.code == 42
    assert issubclass(drovik.UsageError, ValueError)


# --- threads ---------------------------------------------------------------------------


def test_threads_compress_at_once():
    inputs = [text(6000, seed) for seed in (10, 11)]
    expected = [drovik.compress(data, threads=1) for data in inputs]
    results = [None, None]
    start = threading.Barrier(2)

    def work(i):
        start.wait()
        results[i] = drovik.compress(inputs[i], threads=1)

    workers = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    assert results == expected


def test_the_gil_is_released_while_compressing():
    # The main thread runs Python code while another thread is inside compress(): with the
    # GIL held through the call, no stamp could fall between the call's start and end
    # (beyond one at each edge, where the GIL may change hands outside the call).
    large = text(20000, 12)
    window, finished = [], threading.Event()

    def work():
        window.append(time.monotonic())
        drovik.compress(large, threads=1)
        window.append(time.monotonic())
        finished.set()

    stamps = []
    t = threading.Thread(target=work)
    t.start()
    while not finished.is_set():
        stamps.append(time.monotonic())
        time.sleep(0.001)
    t.join()
    inside = [s for s in stamps if window[0] < s < window[1]]
    assert len(inside) >= 3, (len(inside), window)


def test_the_public_interface_is_documented():
    # Every public call, class and method says what it does, and the package says it has
    # type hints (py.typed beside it).
    undocumented = []
    for name in drovik.__all__:
        thing = getattr(drovik, name)
        if not callable(thing):
            continue
        if not (thing.__doc__ or "").strip():
            undocumented.append(name)
        for attr, member in vars(thing).items() if isinstance(thing, type) else ():
            member = member.fget if isinstance(member, property) else member
            if not attr.startswith("_") and callable(member) and not (member.__doc__ or ""):
                undocumented.append(name + "." + attr)
    assert undocumented == []
    assert os.path.exists(os.path.join(os.path.dirname(drovik.__file__), "py.typed"))
