"""The numcodecs codec (zarr arrays) and fsspec's ".dvk" compression."""

import pytest

import drovik


def test_zarr_array_through_the_codec(tmp_path):
    numpy = pytest.importorskip("numpy", reason="zarr's arrays need numpy (Debian: python3-numpy)")
    zarr = pytest.importorskip("zarr", reason="needs zarr (Debian: python3-zarr)")
    from drovik.numcodecs import Drovik
    import numcodecs
    assert numcodecs.get_codec({"id": "drovik", "preset": 3}).preset == 3
    values = numpy.arange(60000, dtype="<i4").reshape(300, 200) % 977
    store = str(tmp_path / "array.zarr")
    z = zarr.open(store, mode="w", shape=values.shape, chunks=(100, 200), dtype=values.dtype,
                  compressor=Drovik(preset=1))
    z[:] = values
    chunk = (tmp_path / "array.zarr" / "0.0").read_bytes()
    assert drovik.decompress(chunk) == values[:100].tobytes()
    again = zarr.open(store, mode="r")
    assert again.compressor.codec_id == "drovik"
    assert (again[:] == values).all()


def test_fsspec_infers_dvk(tmp_path):
    fsspec = pytest.importorskip("fsspec", reason="needs fsspec (Debian: python3-fsspec)")
    rows = "".join(f"{i},{i * i},naïve\n" for i in range(3000))
    path = tmp_path / "table.csv.dvk"
    path.write_bytes(drovik.compress(rows.encode()))
    with fsspec.open(str(path), "rt", compression="infer", encoding="utf-8") as f:
        assert f.read() == rows
