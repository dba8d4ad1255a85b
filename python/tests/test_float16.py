# SPDX-License-Identifier: Apache-2.0
"""float16 sources: the float32 rules on their values, which every float16
value is, in numpy, Dask, the data windows and the command."""

import numpy as np
import pytest

import lumbyte

ALL = np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16)


def test_every_pattern_is_its_float32_value():
    np.testing.assert_array_equal(lumbyte.to_uint8(ALL),
                                  lumbyte.to_uint8(ALL.astype(np.float32)))


@pytest.mark.parametrize("window", [(0, 1), (1, 0), (-160, 240), (0, 4095),
                                    (-65504, 65504), (6e-8, 0), (0.25, 0.2500001)])
def test_every_pattern_through_a_window_is_float32s(window):
    np.testing.assert_array_equal(
        lumbyte.to_uint8(ALL, window=window),
        lumbyte.to_uint8(ALL.astype(np.float32), window=window))


@pytest.mark.parametrize("window", [(0, 1e-40), (-1e300, 1e300), (2, 2),
                                    (0, float("nan"))])
def test_windows_float32_refuses_are_refused(window):
    for x in (ALL, ALL.astype(np.float32)):
        with pytest.raises(ValueError):
            lumbyte.to_uint8(x, window=window)


def test_byte_swapped_and_strided_views():
    x = ALL.reshape(256, 256)[::3, ::-2]
    want = lumbyte.to_uint8(x.astype(np.float32), window=(0.5, -0.5))
    np.testing.assert_array_equal(lumbyte.to_uint8(x, window=(0.5, -0.5)), want)
    np.testing.assert_array_equal(
        lumbyte.to_uint8(x.astype(">f2"), window=(0.5, -0.5)), want)


def test_dask_float16():
    da = pytest.importorskip("dask.array")
    x = da.from_array(ALL.reshape(256, 256), chunks=(64, 100))
    got = lumbyte.to_uint8(x, window=(-1, 1))
    assert got.dtype == np.uint8
    np.testing.assert_array_equal(
        got.compute(scheduler="threads"),
        lumbyte.to_uint8(ALL.reshape(256, 256).astype(np.float32), window=(-1, 1)))


def test_data_windows_over_the_values_nan_excluded():
    rng = np.random.default_rng(16)
    x = rng.normal(size=10000).astype(np.float16)
    x[::97] = np.nan
    x[5] = np.inf
    finite = x[np.isfinite(x)].astype(np.float32)
    assert lumbyte.data_window(x) == (float(finite.min()), float(finite.max()))
    assert lumbyte.data_window(x, 1, 99) == lumbyte.data_window(finite, 1, 99)
    da = pytest.importorskip("dask.array")
    assert lumbyte.data_window(da.from_array(x, chunks=999), 1, 99) == \
        lumbyte.data_window(x, 1, 99)


@pytest.mark.parametrize("suffix", [".npy", ".zarr", ".tif"])
def test_the_command_reads_float16(tmp_path, run, suffix):
    for module in ("dask.array", "zarr", "tifffile", "PIL.Image"):
        pytest.importorskip(module)
    import tifffile
    from commands import assert_converted, write
    x = (np.random.default_rng(2).random((40, 30)) * 1.2 - 0.1).astype(np.float16)
    x[0, :3] = [np.nan, np.inf, -np.inf]
    source = write(tmp_path / ("in" + suffix), x)
    if suffix == ".tif":
        assert tifffile.imread(source).dtype == np.float16
    target = tmp_path / "out.png"
    assert_converted(*run(source, target, "--window", "0,1"), target, x, window=(0, 1))
