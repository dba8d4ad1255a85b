# SPDX-License-Identifier: Apache-2.0
"""The command's --window: bounds given, taken from the data (min, max,
percentiles), int16 sources in every format, and bad windows refused in one
line before anything is written."""

import re

import numpy as np
import pytest

for module in ("dask.array", "zarr", "tifffile"):
    pytest.importorskip(module)

import lumbyte  # noqa: E402
from samples import sample  # noqa: E402
from commands import assert_converted, assert_refused, write  # noqa: E402

SHAPE = (3, 20, 30)


def with_edges(x):
    # Data windows must skip what never counts: NaN and infinities.
    if x.dtype.kind == "f":
        x.flat[::7] = np.nan
        x.flat[3::17] = np.inf
    return x


# window text, the bounds it means for data x
WINDOWS = [
    ("-160,240", lambda x: (-160, 240)),
    ("240,-160", lambda x: (240, -160)),           # inverted
    ("min,max", lambda x: lumbyte.data_window(x)),
    ("0.35%,99.65%", lambda x: lumbyte.data_window(x, 0.35, 99.65)),
    ("MAX,1%", lambda x: lumbyte.data_window(x, 100, 1)),
    ("-0.5,99%", lambda x: (-0.5, lumbyte.data_window(x, 99, 99)[1])),
]
SOURCES = [(np.int16, ".npy"), (np.int16, ".tif"), (np.int16, ".zarr"),
           (np.uint16, ".zarr"), (np.float32, ".npy"), (np.float64, ".tif")]


@pytest.mark.parametrize("dtype, kind", SOURCES, ids=str)
@pytest.mark.parametrize("text, bounds", WINDOWS, ids=[w[0] for w in WINDOWS])
def test_windows(tmp_path, run, dtype, kind, text, bounds):
    x = with_edges(sample(dtype, SHAPE, seed=len(text)))
    if x.dtype.kind == "f":
        x *= 1000  # physical units, not 0..1
    source = write(tmp_path / ("in" + kind), x, chunks=(1, 8, 30))
    target = tmp_path / "out.npy"
    status, out, err = run(source, target, "--window", text)
    low, high = bounds(x)
    assert_converted(status, out, err, target, x, window=(low, high))
    said = re.search(r", window (\S+) to (\S+)\)$", out.rstrip())
    assert said and [float(v) for v in said.groups()] == [low, high], out


def test_int16_without_a_window(tmp_path, run):
    x = sample(np.int16, SHAPE)
    for kind in (".npy", ".tif", ".zarr"):
        source = write(tmp_path / ("in" + kind), x, chunks=(1, 20, 30))
        target = tmp_path / f"out{kind}"
        assert_converted(*run(source, target), target, x)


FLAT = np.full((4, 5), 7, dtype=np.uint16)

# window, the data, words of the one-line refusal
BAD = [
    ("5,5", FLAT, "differ"),
    ("1", FLAT, "want LOW,HIGH"),
    ("a,3", FLAT, "'a' is no number"),
    ("nan,3", FLAT, "finite"),
    ("0,inf", FLAT, "finite"),
    ("0,101%", FLAT, "between 0% and 100%"),
    ("0,1e-300", np.zeros((4, 5), np.float32), "scale"),
]


@pytest.mark.parametrize("text, x, words", BAD, ids=[b[0] for b in BAD])
def test_bad_windows_write_nothing(tmp_path, run, text, x, words):
    source = write(tmp_path / "in.npy", x)
    before = sorted(p.name for p in tmp_path.iterdir())
    assert_refused(*run(source, tmp_path / "out.npy", "--window", text),
                   words)
    assert sorted(p.name for p in tmp_path.iterdir()) == before


# --- degenerate data windows ---------------------------------------------------

def dicom_flat(path):
    pytest.importorskip("pydicom")
    from dicom_fits import dicom_file
    return dicom_file(path / "in.dcm", np.full((4, 5), 1031, np.uint16),
                      RescaleIntercept="-1024")


def fits_flat(path, **header):
    pytest.importorskip("astropy")
    from dicom_fits import fits_file
    return fits_file(path / "in.fits", np.full((4, 5), -9, np.int16),
                     **header)


STEP = np.array([[3, 7, 7], [7, 9, 7]], np.int16)
NANS = np.full((4, 5), np.nan, np.float32)

# what is converted, --window or None, the bytes, words on stderr
DEGENERATE = [
    ("constant, min,max", lambda p: write(p / "in.npy", FLAT), "min,max",
     np.zeros((4, 5), np.uint8), "both sides are 7"),
    ("all NaN", lambda p: write(p / "in.npy", NANS), "0%,100%",
     np.zeros((4, 5), np.uint8), "no element counts"),
    # Equal percentiles of data that is not constant: a step at the value.
    ("a step", lambda p: write(p / "in.npy", STEP), "20%,80%",
     np.where(STEP > 7, 255, 0).astype(np.uint8), "both sides are 7"),
    ("a constant DICOM image", dicom_flat, None, np.zeros((4, 5), np.uint8),
     "both sides are 7"),
    ("a constant FITS image", fits_flat, None, np.zeros((4, 5), np.uint8),
     "both sides are -9"),
    ("an all-BLANK FITS image", lambda p: fits_flat(p, BLANK=-9), None,
     np.zeros((4, 5), np.uint8), "no element counts"),
    ("zscale of NaN", lambda p: write(p / "in.npy", NANS), "zscale",
     np.zeros((4, 5), np.uint8), "no element counts"),
]


@pytest.mark.parametrize("make, window, want, words",
                         [d[1:] for d in DEGENERATE],
                         ids=[d[0] for d in DEGENERATE])
def test_a_degenerate_data_window_converts_and_says_so(tmp_path, run, make,
                                                       window, want, words):
    if window == "zscale":
        pytest.importorskip("astropy")
    source = make(tmp_path)
    target = tmp_path / "out.npy"
    status, out, err = run(source, target,
                           *(["--window", window] if window else []))
    assert status == 0, err
    assert err.startswith("lumbyte: ") and err.count("\n") == 1, err
    assert "data window is empty" in err and words in err, err
    np.testing.assert_array_equal(np.load(target), want)
