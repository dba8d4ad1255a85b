# SPDX-License-Identifier: Apache-2.0
"""Stretches through to_uint8: names, parameters and astropy's objects name
the same curves, the bytes are astropy's float64 ones wherever astropy is
not within its own rounding of a half-way point, ties go up, bad stretches
write nothing, and Dask gives numpy's bytes."""

import numpy as np
import pytest

import lumbyte

RNG = np.random.default_rng(34)


def _astropy_bytes(x, low, high, stretch):
    """What ImageNormalize(vmin, vmax, stretch, clip=True) computes (it needs
    matplotlib; its interval and stretch do not), then 255 y + 0.5
    truncated; with astropy's y."""
    visualization = pytest.importorskip("astropy.visualization")
    interval = visualization.ManualInterval(low, high)
    y = stretch(interval(x.astype(np.float64), clip=True), clip=True)
    return y, (255 * y + 0.5).astype(np.uint8)


def test_names_pairs_and_astropy_objects_are_the_same_curves():
    visualization = pytest.importorskip("astropy.visualization")
    x = RNG.uniform(-10, 1010, 20000).astype(np.float32)
    same = [("sqrt", visualization.SqrtStretch()),
            ("squared", visualization.SquaredStretch()),
            (("power", 2.2), visualization.PowerStretch(2.2)),
            ("log", visualization.LogStretch()),
            (("log", 10), visualization.LogStretch(10)),
            ("asinh", visualization.AsinhStretch()),
            (("asinh", 0.05), visualization.AsinhStretch(0.05)),
            ("sinh", visualization.SinhStretch()),
            ("powerdist", visualization.PowerDistStretch()),
            ("linear", visualization.LinearStretch())]
    for name, obj in same:
        by_name = lumbyte.to_uint8(x, window=(0, 1000), stretch=name)
        by_object = lumbyte.to_uint8(x, window=(0, 1000), stretch=obj)
        np.testing.assert_array_equal(by_name, by_object, err_msg=str(name))
    np.testing.assert_array_equal(
        lumbyte.to_uint8(x, window=(0, 1000), gamma=2.2),
        lumbyte.to_uint8(x, window=(0, 1000), stretch=("power", 2.2)))


@pytest.mark.parametrize("stretch", ["sqrt", "log", "asinh", "sinh",
                                     "powerdist", ("power", 2.2)])
def test_bytes_differ_from_astropy_only_at_half_way_points(stretch):
    visualization = pytest.importorskip("astropy.visualization")
    objects = {"sqrt": visualization.SqrtStretch(),
               "log": visualization.LogStretch(),
               "asinh": visualization.AsinhStretch(),
               "sinh": visualization.SinhStretch(),
               "powerdist": visualization.PowerDistStretch()}
    obj = objects.get(stretch) or visualization.PowerStretch(2.2)
    x = np.arange(65536, dtype=np.uint16)
    ours = lumbyte.to_uint8(x, window=(100, 60000), stretch=stretch)
    y, theirs = _astropy_bytes(x, 100, 60000, obj)
    differ = ours != theirs
    # Where they differ by one, astropy's 255 y is within its float64 error
    # of the half-way point between the two bytes.
    assert np.all(np.abs(ours.astype(int) - theirs) <= 1)
    near = np.abs(255 * y[differ] + 0.5 - np.maximum(ours, theirs)[differ])
    assert np.all(near < 1e-9), (stretch, near.max(initial=0))


def test_ties_go_up():
    # log with a = 3 at t = 1/3: log 2 / log 4 = 1/2, 127.5 exactly.
    assert lumbyte.to_uint8(np.array([1], np.uint16), window=(0, 3),
                            stretch=("log", 3))[0] == 128
    # sqrt(1/4) = 1/2.
    assert lumbyte.to_uint8(np.array([0.25], np.float32), stretch="sqrt")[0] \
        == 128


@pytest.mark.parametrize("bad", ["gamma", "Sqrt", ("power",), ("power", 0),
                                 ("log", -1), ("asinh", float("nan")),
                                 ("powerdist", 1), ("sqrt", 2), ("log", "x"),
                                 "power", 3, ("linear", 2)])
def test_bad_stretches_raise_value_error_and_write_nothing(bad):
    x = np.linspace(0, 1, 100, dtype=np.float32)
    out = np.full(x.shape, 7, np.uint8)
    with pytest.raises(ValueError, match="stretch|parameter|gamma"):
        lumbyte.to_uint8(x, out=out, stretch=bad)
    assert np.all(out == 7)
    with pytest.raises(ValueError):
        lumbyte.to_uint8(x, stretch="sqrt", gamma=2)
    with pytest.raises(ValueError):
        lumbyte.to_uint8(x, gamma=0)


def test_every_dtype_and_any_window():
    for dtype in (np.float16, np.float32, np.float64, np.uint16, np.int16):
        x = RNG.uniform(0, 200, 1000).astype(dtype)
        out = lumbyte.to_uint8(x, window=(200, 0), stretch="asinh")
        assert out.dtype == np.uint8 and out.shape == x.shape
        # inverted: the low bound gives 255, high 0
        ends = lumbyte.to_uint8(np.array([0, 200], dtype), window=(200, 0),
                                stretch="asinh")
        assert list(ends) == [255, 0]
    # a window no float window takes: far too wide for float32's scale
    wide = lumbyte.to_uint8(np.array([0, 1e38], np.float32),
                            window=(-3e38, 3e38), stretch="linear")
    assert list(wide) == [128, 170]


def test_dask_gives_numpy_bytes_lazily():
    da = pytest.importorskip("dask.array")
    x = RNG.uniform(0, 1, (300, 200)).astype(np.float32)
    lazy = lumbyte.to_uint8(da.from_array(x, chunks=(100, 70)),
                            window=(0.1, 0.9), stretch=("asinh", 0.05))
    np.testing.assert_array_equal(
        lazy.compute(scheduler="synchronous"),
        lumbyte.to_uint8(x, window=(0.1, 0.9), stretch=("asinh", 0.05)))
    with pytest.raises(ValueError):
        lumbyte.to_uint8(da.from_array(x, chunks=100), stretch="nope")


def test_the_command_takes_a_stretch_with_every_window_form(tmp_path, run):
    pytest.importorskip("astropy.io.fits")
    from astropy.visualization import ZScaleInterval
    from commands import read
    from dicom_fits import fits_file
    x = RNG.normal(1000, 30, (120, 100)).astype(np.float32)
    x[40:50, 40:50] = 30000  # a bright star
    source = fits_file(tmp_path / "m31.fits", x)
    target = tmp_path / "m31.npy"
    status, _, err = run(source, target, "--window", "zscale", "--stretch",
                         "asinh")
    assert status == 0, err
    window = tuple(float(v) for v in ZScaleInterval().get_limits(x))
    np.testing.assert_array_equal(
        read(target), lumbyte.to_uint8(x, window=window, stretch="asinh"))
    for window_text, stretch in (("1%,99%", "log:100"), ("min,max", "sqrt"),
                                 ("2000,900", "power:2.2")):
        status, _, err = run(source, target, "--window", window_text,
                             "--stretch", stretch, "--overwrite")
        assert status == 0, (window_text, stretch, err)
    status, _, err = run(source, tmp_path / "no.npy", "--stretch", "cubic")
    assert status != 0 and "valid stretches" in err
    assert not (tmp_path / "no.npy").exists()
