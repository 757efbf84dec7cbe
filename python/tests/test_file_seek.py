"""Read mode seeks as lzma's files do: forward by decoding, backward from the member that
holds the target (or from the start); tarfile's random access and text mode's tell()."""

import io
import os
import random
import tarfile

import pytest

import drovik

MiB = 1 << 20


def text(lines, seed):
    r = random.Random(seed)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"request", b"reply"]
    return b"".join(b"%06d %s %d\n" % (i, r.choice(words), r.randrange(1000))
                    for i in range(lines))


# A tar of a few files: over two members of 1 MiB (mostly noise, which is stored and so
# quick), followed by a second, one-member archive of text.
FILES = {
    "a.txt": text(3000, 1),
    "noise.bin": random.Random(2).randbytes(MiB + 300000),
    "b.txt": text(2000, 3),
    "tail.bin": random.Random(4).randbytes(300000),
}


def tar_of(files):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in files.items():
            entry = tarfile.TarInfo(name)
            entry.size = len(data)
            tar.addfile(entry, io.BytesIO(data))
    return out.getvalue()


TAR = tar_of(FILES)
SECOND = text(1500, 5)
WHOLE = TAR + SECOND


@pytest.fixture(scope="module")
def archives():
    """The tar's archive of two members, then SECOND's archive after it."""
    first = drovik.compress(TAR, member_size=MiB)
    assert drovik.info(first).members == 2
    return first + drovik.compress(SECOND)


# (seek arguments, bytes read after it): forward, from the end, backward within a member,
# back into the first and the second member, across into the second archive and back, to
# the end and past it, whence 1 and 2, and before the start.
SEEKS = [
    ((100,), 50),
    ((-3 * MiB // 2, os.SEEK_END), 10),  # the heads are read while the stream decodes
    ((5000, os.SEEK_CUR), 10),
    ((MiB + 10,), 100),
    ((MiB - 20,), 40),  # back into member 0, across into member 1
    ((len(TAR) - 5,), 20),  # across into the second archive
    ((MiB + 500,), 30),  # back into member 1: decoded on its own
    ((-40, os.SEEK_END), 100),
    ((0, os.SEEK_END), 10),
    ((10 ** 9,), 10),
    ((-len(SECOND) - 3, os.SEEK_END), 6),
    ((-100, os.SEEK_CUR), 7),
    ((-(10 ** 9), os.SEEK_CUR), 5),
    ((-7,), 3),
]


def test_seeks_land_on_the_decoded_bytes(archives, tmp_path):
    path = tmp_path / "files.tar.dvk"
    path.write_bytes(archives)
    with drovik.open(path) as f:
        assert f.seekable()
        for args, n in SEEKS:
            offset, whence = (args + (os.SEEK_SET,))[:2]
            base = {os.SEEK_SET: 0, os.SEEK_CUR: f.tell(), os.SEEK_END: len(WHOLE)}[whence]
            expected = min(max(base + offset, 0), len(WHOLE))
            assert f.seek(*args) == expected, args
            assert f.tell() == expected, args
            assert f.read(n) == WHOLE[expected:expected + n], args
            assert f.tell() == min(expected + n, len(WHOLE)), args
        f.seek(MiB + 7)
        assert f.read() == WHOLE[MiB + 7:]  # from member 1 on to the end of both archives
        with pytest.raises(ValueError):
            f.seek(0, 3)


def test_seeking_is_refused_where_it_cannot_work(archives, tmp_path):
    r, w = os.pipe()
    with os.fdopen(w, "wb") as pipe_in:
        pipe_in.write(drovik.compress(SECOND))
    with drovik.open(os.fdopen(r, "rb")) as f:
        assert not f.seekable()
        with pytest.raises(io.UnsupportedOperation):
            f.seek(0)
        assert f.read() == SECOND
    with drovik.open(tmp_path / "w.dvk", "wb") as f:
        assert not f.seekable()
        with pytest.raises(io.UnsupportedOperation):
            f.seek(0)


def test_seeking_without_member_heads():
    # A bare inner archive has no member heads: a seek back decodes again from the start.
    data = text(4000, 6)
    archive = drovik.compress(data)
    bare = archive[-drovik.info(archive).inner_size:]
    with drovik.open(io.BytesIO(bare)) as f:
        assert f.seek(-10, os.SEEK_END) == len(data) - 10
        assert f.read() == data[-10:]
        assert f.seek(17) == 17
        assert f.read(9) == data[17:26]


def test_tarfile_random_access(archives):
    with tarfile.open(fileobj=drovik.open(io.BytesIO(archives[:len(archives) - len(
            drovik.compress(SECOND))]))) as tar:
        names = tar.getnames()
        assert names == list(FILES)
        for name in reversed(names):  # every file after the last: each one a seek back
            assert tar.extractfile(name).read() == FILES[name], name


def test_text_mode_tell_and_seek(tmp_path):
    lines = [f"ligne {i} ✓ {'é' * (i % 7)}\n" for i in range(20000)]
    path = tmp_path / "lines.txt.dvk"
    with drovik.open(path, "wt", encoding="utf-8", member_size=MiB) as f:
        f.writelines(lines)
    with drovik.open(path, "rt", encoding="utf-8") as f:
        marks = []
        for i, line in enumerate(iter(f.readline, "")):
            if i % 4999 == 0:
                marks.append((f.tell(), i + 1))
        for cookie, i in reversed(marks):
            f.seek(cookie)
            assert f.readline() == lines[i]
