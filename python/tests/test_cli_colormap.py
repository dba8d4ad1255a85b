# SPDX-License-Identifier: Apache-2.0
"""The command's --colormap: RGBA PNG and TIFF (RGB with an alpha sample)
from every source format, equal to to_rgba of the source; what it refuses,
in one line, before anything is written."""

import os

import numpy as np
import pytest

for module in ("dask.array", "zarr", "tifffile", "PIL", "matplotlib"):
    pytest.importorskip(module)

import tifffile  # noqa: E402

import lumbyte  # noqa: E402
from samples import sample  # noqa: E402
from commands import LAST_LINE, assert_refused, leftovers, read, write  # noqa: E402,E501
from dicom_fits import dicom_file, fits_file  # noqa: E402

SHAPE = (20, 30)


def check(status, out, err, target, want):
    assert status == 0, err
    match = LAST_LINE.match(out.strip().splitlines()[-1])
    assert match, out
    assert int(match.group(3)) == want.size
    np.testing.assert_array_equal(read(target), want)
    assert leftovers(os.path.dirname(str(target))) == []


@pytest.mark.parametrize("target", ["out.png", "out.tif"])
@pytest.mark.parametrize("kind, dtype", [(".npy", np.float32),
                                         (".tif", np.uint16),
                                         (".zarr", np.int16),
                                         (".npy", np.float64)])
def test_formats_give_the_pixels_of_to_rgba(tmp_path, run, kind, dtype,
                                            target):
    x = sample(dtype, SHAPE)
    source = write(tmp_path / ("in" + kind), x, chunks=(7, 30))
    target = tmp_path / target
    check(*run(source, target, "--colormap", "viridis"), target,
          lumbyte.to_rgba(x, colormap="viridis"))
    if target.suffix == ".tif":
        with tifffile.TiffFile(target) as tif:
            page = tif.pages[0]
            assert page.photometric == tifffile.PHOTOMETRIC.RGB
            assert page.extrasamples == (tifffile.EXTRASAMPLE.UNASSALPHA,)


def test_windows_and_stacks(tmp_path, run):
    x = sample(np.float32, (3,) + SHAPE)
    source = write(tmp_path / "in.npy", x)
    target = tmp_path / "out.tif"
    check(*run(source, target, "--colormap", "magma", "--window", "0.2,0.8"),
          target, lumbyte.to_rgba(x, window=(0.2, 0.8), colormap="magma"))
    with tifffile.TiffFile(target) as tif:
        assert len(tif.pages) == 3


def test_png_and_dicom_and_fits_sources(tmp_path, run):
    grey = np.arange(600, dtype=np.uint16).reshape(SHAPE) * 100
    png = tmp_path / "in.png"
    from PIL import Image
    Image.fromarray(grey).save(png)
    check(*run(png, tmp_path / "png.png", "--colormap", "gray"),
          tmp_path / "png.png", lumbyte.to_rgba(grey, colormap="gray"))
    dcm = tmp_path / "in.dcm"
    dicom_file(dcm, grey.astype(np.int16), WindowCenter=3000,
               WindowWidth=4000)
    status, out, err = run(dcm, tmp_path / "dcm.png", "--colormap", "gray")
    assert status == 0, err
    assert read(tmp_path / "dcm.png").shape == SHAPE + (4,)
    fits = tmp_path / "in.fits"
    fits_file(fits, grey.astype(np.float32))
    status, out, err = run(fits, tmp_path / "fits.tif", "--colormap",
                           "viridis")
    assert status == 0, err
    np.testing.assert_array_equal(
        read(tmp_path / "fits.tif"),
        lumbyte.to_rgba(grey.astype(np.float32), window=(0, 59900),
                        colormap="viridis"))


REFUSED = [
    ("out.npy", SHAPE, "viridis", "a .png or .tif/.tiff DST"),
    ("out.zarr", SHAPE, "viridis", "a .png or .tif/.tiff DST"),
    ("out.png", (2,) + SHAPE, "viridis", "height x width"),
    ("out.png", SHAPE, "nosuch", "no colour map 'nosuch'"),
]


@pytest.mark.parametrize("target, shape, name, words", REFUSED,
                         ids=[r[3] + r[0] for r in REFUSED])
def test_refusals_write_nothing(tmp_path, run, target, shape, name, words):
    source = write(tmp_path / "in.npy", sample(np.float32, shape))
    before = sorted(p.name for p in tmp_path.iterdir())
    assert_refused(*run(source, tmp_path / target, "--colormap", name),
                   words)
    assert sorted(p.name for p in tmp_path.iterdir()) == before


def test_rgb_sources_are_refused(tmp_path, run):
    rgb = tmp_path / "rgb.tif"
    tifffile.imwrite(rgb, np.zeros(SHAPE + (3,), np.uint16),
                     photometric="rgb")
    assert_refused(*run(rgb, tmp_path / "out.png", "--colormap", "gray"),
                   "samples per pixel")


def test_stretches_and_source_windows_before_the_colours(tmp_path, run):
    # Through a stretch, and through a DICOM file's own window inverted
    # (MONOCHROME1): the colours of the bytes the command writes without
    # --colormap.
    table = lumbyte.colour.colour_table("magma")[0]
    x = sample(np.float32, SHAPE)
    source = write(tmp_path / "in.npy", x)
    target = tmp_path / "out.png"
    check(*run(source, target, "--colormap", "magma", "--window", "0.2,0.8",
               "--stretch", "asinh"), target,
          table[lumbyte.to_uint8(x, window=(0.2, 0.8), stretch="asinh")])
    grey = (np.arange(600, dtype=np.int16).reshape(SHAPE) * 7) - 1000
    dcm = tmp_path / "in.dcm"
    dicom_file(dcm, grey, WindowCenter=500, WindowWidth=2000,
               PhotometricInterpretation="MONOCHROME1")
    assert run(dcm, tmp_path / "bytes.png")[0] == 0
    check(*run(dcm, tmp_path / "dcm.png", "--colormap", "magma"),
          tmp_path / "dcm.png", table[read(tmp_path / "bytes.png")])
