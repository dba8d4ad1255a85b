# SPDX-License-Identifier: Apache-2.0
"""FITS sources of the command: physical values (BZERO + BSCALE x), BLANK
and NaN pixels 0 whatever the window, the data's min-max by default, zscale
as astropy computes it, cubes plane by plane, --hdu, gzipped files, each
compared with to_uint8 through the window worked out here."""

import os
import re

import numpy as np
import pytest

for module in ("dask.array", "zarr", "tifffile", "PIL.Image", "astropy"):
    pytest.importorskip(module)

from astropy.io import fits  # noqa: E402
from astropy.visualization import ZScaleInterval  # noqa: E402

import lumbyte  # noqa: E402
from lumbyte.formats import fits as lumbyte_fits  # noqa: E402
from commands import (assert_converted, assert_refused, read,  # noqa: E402
                      run_limited)
from dicom_fits import fits_file  # noqa: E402

RNG = np.random.default_rng(28)
I16 = RNG.integers(-30000, 30000, (3, 20, 30)).astype(np.int16)
U16 = RNG.integers(0, 65536, (20, 30)).astype(np.uint16)
U8 = RNG.integers(0, 256, (20, 30)).astype(np.uint8)
I32 = RNG.integers(-2**31, 2**31 - 1, (20, 30)).astype(np.int32)
F32 = RNG.normal(100, 15, (4, 20, 30)).astype(np.float32)
F32.flat[::37] = np.nan
BLANK_AT = np.zeros(I16.shape, bool)
BLANK_AT.flat[::29] = True
# BLANK is a stored value: for uint16 (BZERO 32768), 7 is stored as -32761.
U16_BLANK = dict(BLANK=7 - 32768)


def with_blanks(x, blank):
    x = x.copy()
    x[BLANK_AT if x.ndim == 3 else BLANK_AT[0]] = blank
    return x


def minmax(x):
    counted = x[~np.isnan(x)] if x.dtype.kind == "f" else x
    return (counted.min().item(), counted.max().item())


def blanked(x, at):
    return np.ma.MaskedArray(x, mask=at)


# name, stored values, header cards, the physical values (masked where
# BLANK: the output is 0 there)
CASES = [
    ("int16 as it is", I16, {}, I16),
    ("int16 scaled, BLANK", with_blanks(I16, -32768),
     dict(BSCALE=0.5, BZERO=100.0, BLANK=-32768),
     np.where(BLANK_AT, np.nan, with_blanks(I16, -32768) * 0.5 + 100.0)),
    ("uint16 (BZERO 32768), BLANK", with_blanks(U16, 7), U16_BLANK,
     blanked(with_blanks(U16, 7), BLANK_AT[0])),
    ("uint8", U8, {}, U8.astype(np.uint16)),
    ("int32: binary64, exactly", I32, {}, I32.astype(np.float64)),
    ("float32 cube with NaN", F32, {}, F32),
    ("float32 scaled: binary64", F32, dict(BSCALE=2.0, BZERO=-1.5),
     F32.astype(np.float64) * 2.0 - 1.5),
]


def expected(x, window):
    got = lumbyte.to_uint8(np.ma.getdata(x), window=window)
    got[np.ma.getmaskarray(x)] = 0
    return got


@pytest.mark.parametrize("raw, header, x", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_physical_values_from_min_to_max(tmp_path, run, raw, header, x):
    source = fits_file(tmp_path / "in.fits", raw, **header)
    with fits.open(source, do_not_scale_image_data=True) as hdul:
        np.testing.assert_array_equal(  # stored as the case says
            hdul[0].data, raw if raw.dtype != np.uint16 else
            (raw.astype(np.int32) - 32768).astype(np.int16))
    target = tmp_path / "out.npy"
    status, out, err = run(source, target)
    assert status == 0, err
    window = minmax(x.compressed() if np.ma.isMaskedArray(x) else x)
    np.testing.assert_array_equal(read(target), expected(x, window))
    said = re.search(r", window (\S+) to (\S+)\)$", out.rstrip())
    assert [float(v) for v in said.groups()] == list(window)
    # What is read is the stored samples, not the values they become.
    assert f" elements, {raw.nbytes} bytes read," in out


def test_blank_and_nan_give_0_whatever_the_window(tmp_path, run):
    for name, raw, header in (("a.fits", with_blanks(U16, 7), U16_BLANK),
                              ("b.fits", F32, {})):
        source = fits_file(tmp_path / name, raw, **header)
        target = tmp_path / "out.npy"
        assert run(source, target, "--window", "70000,-5",
                   "--overwrite")[0] == 0
        got = read(target)
        hidden = BLANK_AT[0] if raw.dtype == np.uint16 else np.isnan(F32)
        assert (got[hidden] == 0).all() and (got[~hidden] != 0).any()


def test_zscale_is_astropys(tmp_path, run):
    x = RNG.normal(1000, 30, (3, 100, 100)).astype(np.float32)
    x[1, 10:20] = 30000  # a bright star
    x.flat[::101] = np.nan
    source = fits_file(tmp_path / "in.fits", x)
    target = tmp_path / "out.zarr"
    status, out, err = run(source, target, "--window", "zscale",
                           "--chunks", "1,7,100")
    window = tuple(float(v) for v in ZScaleInterval().get_limits(x))
    assert window != minmax(x)
    assert_converted(status, out, err, target, x, window=window)
    said = re.search(r", window (\S+) to (\S+)\)$", out.rstrip())
    assert [float(v) for v in said.groups()] == list(window)
    # BLANK pixels are not among its samples.
    raw = with_blanks(U16, 7)
    source = fits_file(tmp_path / "u.fits", raw, **U16_BLANK)
    assert run(source, target, "--window", "zscale", "--overwrite")[0] == 0
    window = ZScaleInterval().get_limits(raw[~BLANK_AT[0]])
    np.testing.assert_array_equal(
        read(target), expected(blanked(raw, BLANK_AT[0]), window))


def test_a_cube_reads_plane_by_plane(tmp_path, run, monkeypatch):
    source = fits_file(tmp_path / "in.fits", I16)
    keys = []
    original = lumbyte_fits.Source.read

    def recorded(self, key):
        if all(k.stop > k.start for k in key):
            keys.append(tuple((k.start, k.stop) for k in key))
        return original(self, key)

    monkeypatch.setattr(lumbyte_fits.Source, "read", recorded)
    target = tmp_path / "out.tif"
    assert_converted(*run(source, target, "--chunks", "1,5,30"), target, I16,
                     window=minmax(I16))
    # Each plane read whole, once a pass: one for the window, one to convert.
    assert sorted(keys) == sorted(((p, p + 1), (0, 20), (0, 30))
                                  for p in range(3) for _ in range(2))


def test_the_hdu_is_the_first_image_or_the_one_named(tmp_path, run):
    sci, err = I16[0], U16
    source = fits_file(tmp_path / "in.fits", None, hdus=[
        fits.BinTableHDU.from_columns([fits.Column("a", "J", array=[1, 2])],
                                      name="EVENTS"),
        fits.ImageHDU(sci, name="SCI"), fits.ImageHDU(err, name="ERR")])
    target = tmp_path / "out.npy"
    for options, x in (((), sci), (("--hdu", "2"), sci),
                       (("--hdu", "err"), err), (("--hdu", "3"), err)):
        assert_converted(*run(source, target, *options, "--overwrite"),
                         target, x, window=minmax(x))


def test_hdus_of_one_name_by_name_and_version(tmp_path, run):
    first, second = I16[0], I16[1]
    source = fits_file(tmp_path / "in.fits", None, hdus=[
        fits.ImageHDU(first, name="SCI", ver=1),
        fits.ImageHDU(second, name="SCI", ver=2)])
    target = tmp_path / "out.npy"
    for text, x in (("SCI,1", first), ("sci,2", second), ("2", second)):
        assert_converted(*run(source, target, "--hdu", text, "--overwrite"),
                         target, x, window=minmax(x))
    for text, words in (
            ("SCI", "--hdu SCI: " + source + " has 2 HDUs of that name: "
             "SCI,1 (HDU 1), SCI,2 (HDU 2); name one by EXTNAME,EXTVER"),
            ("SCI,3", "has no HDU of that name (it has PRIMARY, SCI,1, "
             "SCI,2)"),
            ("SCI,x", "EXTVER a whole number")):
        assert_refused(*run(source, tmp_path / "other.npy", "--hdu", text),
                       words)


@pytest.mark.parametrize("x", [I16, F32[:2]], ids=["int16", "float32"])
def test_a_tile_compressed_image(tmp_path, run, x):
    source = str(tmp_path / "in.fits")
    fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(
        x, compression_type="GZIP_1" if x.dtype.kind == "f" else "RICE_1",
        quantize_level=0.0 if x.dtype.kind == "f" else 16.0)]).writeto(source)
    target = tmp_path / "out.npy"
    assert_converted(*run(source, target), target, x, window=minmax(x))


def test_simple_false_is_said(tmp_path, run):
    source = fits_file(tmp_path / "in.fits", I16[0])
    with open(source, "r+b") as f:
        data = f.read()
        f.seek(data.index(b"SIMPLE  =") + 29)
        f.write(b"F")
    assert_refused(*run(source, tmp_path / "out.npy"), "SIMPLE = F")


def test_a_gzipped_file(tmp_path, run):
    source = fits_file(tmp_path / "in.fits.gz", F32)
    with open(source, "rb") as f:
        assert f.read(2) == b"\x1f\x8b"
    target = tmp_path / "out.npy"
    assert_converted(*run(source, target), target, F32, window=minmax(F32))


def test_a_cube_larger_than_the_address_space_allows(tmp_path):
    # 5 GiB of float32 planes (sparse: zeros) under a 4 GiB limit: read a
    # plane at a time, never mapped whole.
    shape = (80, 4096, 4096)
    header = fits.Header([("SIMPLE", True), ("BITPIX", -32), ("NAXIS", 3),
                          ("NAXIS1", shape[2]), ("NAXIS2", shape[1]),
                          ("NAXIS3", shape[0])])
    source = tmp_path / "big.fits"
    with open(source, "wb") as f:
        f.write(header.tostring().encode("ascii"))
        f.truncate(f.tell() + 4 * int(np.prod(shape)))
    target = tmp_path / "out.zarr"
    status, out, err = run_limited([source, target, "--window", "-1,1"])
    assert status == 0, err
    assert os.path.isdir(target)


def test_an_hdu_read_whole_beyond_the_memory_limit_is_refused_first(tmp_path):
    # A gzipped HDU is read whole: 2 GB of int16, with its values and
    # output more than a 4 GiB address space leaves. Refused before any
    # of it is decoded, naming the file and the limit.
    header = fits.Header([("SIMPLE", True), ("BITPIX", 16), ("NAXIS", 2),
                          ("NAXIS1", 40000), ("NAXIS2", 25000)])
    source = tmp_path / "in.fits.gz"
    import gzip
    with gzip.open(source, "wb") as f:
        f.write(header.tostring().encode("ascii") + bytes(2880))
    status, out, err = run_limited([source, tmp_path / "out.npy"])
    assert status == 1 and out == "", err
    assert err.startswith(f"lumbyte: {source}: an HDU of 25000 x 40000 int16 "
                          "is read whole, which takes "), err
    assert "address-space limit (ulimit -v)" in err and "--chunks" in err
    assert "out of memory" not in err
