"""The Python package drovik against the library and the drovik program."""

import drovik

TEXT = b"".join(b"line %d of a generated log, value %d\n" % (i, i * i % 977) for i in range(3000))


def test_round_trip():
    archive = drovik.compress(TEXT, name="log", mtime=1700000000)
    assert drovik.decompress(archive) == TEXT
    assert drovik.info(archive).original_size == len(TEXT)
