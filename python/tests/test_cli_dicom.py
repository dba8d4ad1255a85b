# SPDX-License-Identifier: Apache-2.0
"""DICOM sources of the command: the modality's physical values through the
file's own window (LINEAR, LINEAR_EXACT, MONOCHROME1 inverted), whole
values by the exact integer rule and others in binary64, multi-frame files,
series folders in slice order, each compared with to_uint8 through the
window worked out here from the standard's formulas."""

import math
import os
import random
import re
from fractions import Fraction

import numpy as np
import pytest

for module in ("dask.array", "zarr", "tifffile", "PIL.Image", "pydicom"):
    pytest.importorskip(module)

import lumbyte  # noqa: E402
from lumbyte.formats import dicom  # noqa: E402
from commands import assert_converted, read  # noqa: E402
from dicom_fits import dicom_file, stored  # noqa: E402

RNG = np.random.default_rng(28)
U12 = RNG.integers(0, 4096, (24, 32)).astype(np.uint16)
S16 = RNG.integers(-2000, 3000, (24, 32)).astype(np.int16)
U8 = RNG.integers(0, 256, (24, 32)).astype(np.uint8)
RAMP = (np.arange(24 * 32) - 384).reshape(24, 32).astype(np.int16)
CT = dict(RescaleSlope="1", RescaleIntercept="-1024", WindowCenter="40",
          WindowWidth="401")


def linear(c, w):
    return (c - 0.5 - (w - 1) / 2, c - 0.5 + (w - 1) / 2)


def linear_exact(c, w):
    return (c - w / 2, c + w / 2)


def minmax(x):
    return (x.min().item(), x.max().item())


# name, stored values, attributes, the physical values, their window
CASES = [
    ("ct 12 bits", U12, dict(CT, BitsStored=12, HighBit=11),
     (U12.astype(int) - 1024).astype(np.int16), linear(40, 401)),
    ("monochrome1", U12,
     dict(CT, BitsStored=12, HighBit=11, PhotometricInterpretation="MONOCHROME1"),
     (U12.astype(int) - 1024).astype(np.int16), linear(40, 401)),
    ("linear exact", U12, dict(CT, VOILUTFunction="LINEAR_EXACT",
                               WindowCenter="40.25", WindowWidth="301"),
     (U12.astype(int) - 1024).astype(np.int16), linear_exact(40.25, 301)),
    ("several windows: the first", U12,
     dict(CT, WindowCenter=["300", "40"], WindowWidth=["1500", "400"]),
     (U12.astype(int) - 1024).astype(np.int16), linear(300, 1500)),
    # A declared range of -33792 to 31743: held as uint16 from -33792,
    # with the same bytes as the int16 values through the same window.
    ("signed 16 bits, intercept -1024", S16, CT,
     (S16.astype(int) - 1024).astype(np.int16), linear(40, 401)),
    # There low - offset is no binary64 number: on its own, rounded, it
    # would move the results of values that lie on a half.
    ("signed 16 bits, intercept -1024, a centre in tenths", RAMP,
     dict(CT, WindowCenter="40.1", WindowWidth="52"),
     (RAMP.astype(int) - 1024).astype(np.int16), linear(40.1, 52)),
    ("unsigned 16 bits, intercept -1024", U12, dict(CT),
     (U12.astype(int) - 1024).astype(np.int16), linear(40, 401)),
    ("slope 2: binary64", U12, dict(CT, RescaleSlope="2"),
     U12.astype(np.float64) * 2 - 1024, linear(40, 401)),
    ("fractional slope: binary64", U12,
     dict(CT, RescaleSlope="0.37", RescaleIntercept="-20.25"),
     U12.astype(np.float64) * 0.37 - 20.25, linear(40, 401)),
    ("no rescale, no window: min to max", U12,
     dict(RescaleSlope=None, RescaleIntercept=None), U12.astype(np.int16),
     minmax(U12)),
    ("8 bits", U8, dict(WindowCenter="100", WindowWidth="50"),
     U8.astype(np.int16), linear(100, 50)),
    ("high bits beyond those stored are not the value", U12 | 0xF000,
     dict(CT, BitsStored=12, HighBit=11),
     (U12.astype(int) - 1024).astype(np.int16), linear(40, 401)),
    ("signed 12 bits", stored(S16 // 2, 12),
     dict(CT, BitsStored=12, HighBit=11, PixelRepresentation=1),
     (S16 // 2 - 1024).astype(np.int16), linear(40, 401)),
    ("width 1: a threshold", U12, dict(CT, WindowCenter="40.7", WindowWidth="1"),
     (U12.astype(int) - 1024).astype(np.int16), (40.0, 41.0)),
]


def said_window(out):
    said = re.search(r", window (\S+) to (\S+)\)$", out.rstrip())
    return [float(v) for v in said.groups()] if said else None


@pytest.mark.parametrize("raw, attributes, x, window",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_file_through_its_own_window(tmp_path, run, raw, attributes, x,
                                       window):
    source = dicom_file(tmp_path / "in.dcm", raw, **attributes)
    target = tmp_path / "out.npy"
    status, out, err = run(source, target)
    inverted = attributes.get("PhotometricInterpretation") == "MONOCHROME1"
    assert_converted(status, out, err, target, x, window=window,
                     itemsize=raw.itemsize, inverted=inverted)
    assert said_window(out) == list(window)


# The physical value 40 through (-160, 240) lies on a half: 127.5, which
# rounds up to 128 whatever the rescale that gives it; MONOCHROME1 is the
# presentation's inversion of that byte, 127.
TIE = dict(WindowCenter="40.5", WindowWidth="401")
TIES = [
    ("slope 1", 1064, dict(TIE, RescaleSlope="1", RescaleIntercept="-1024"),
     128),
    ("slope 0.5", 2128, dict(TIE, RescaleSlope="0.5",
                             RescaleIntercept="-1024"), 128),
    ("slope 0.25, intercept -0.5", 162,
     dict(TIE, RescaleSlope="0.25", RescaleIntercept="-0.5"), 128),
    ("monochrome1", 1064, dict(TIE, RescaleSlope="1", RescaleIntercept="-1024",
                               PhotometricInterpretation="MONOCHROME1"), 127),
    ("monochrome1, slope 0.5", 2128,
     dict(TIE, RescaleSlope="0.5", RescaleIntercept="-1024",
          PhotometricInterpretation="MONOCHROME1"), 127),
]


@pytest.mark.parametrize("value, attributes, byte", [t[1:] for t in TIES],
                         ids=[t[0] for t in TIES])
def test_a_tie_gives_the_same_byte_for_every_rescale(tmp_path, run, value,
                                                     attributes, byte):
    raw = np.full((2, 3), value, np.uint16)
    raw[0, 0] = 0  # not constant
    source = dicom_file(tmp_path / "in.dcm", raw, **attributes)
    status, out, err = run(source, tmp_path / "out.npy")
    assert status == 0, err
    assert np.load(tmp_path / "out.npy")[1, 1] == byte


@pytest.mark.parametrize("slope, intercept, centre, width", [
    ("0.5", "-1024", "40.5", "401"), ("0.37", "-20.25", "300", "1500"),
    ("-0.125", "7", "-100", "256"), ("3", "-1024.5", "40", "401")])
def test_every_12_bit_value_by_the_exact_rule(tmp_path, run, slope, intercept,
                                              centre, width):
    # m x + b - low over high - low, every binary64 its exact number.
    raw = np.arange(4096, dtype=np.uint16).reshape(64, 64)
    source = dicom_file(tmp_path / "in.dcm", raw, RescaleSlope=slope,
                        RescaleIntercept=intercept, WindowCenter=centre,
                        WindowWidth=width, BitsStored=12, HighBit=11)
    status, out, err = run(source, tmp_path / "out.npy")
    assert status == 0, err
    low, high = (Fraction(v) for v in linear(float(centre), float(width)))
    m, b = Fraction(float(slope)), Fraction(float(intercept))
    want = [min(max(math.floor(255 * (m * x + b - low) / (high - low)
                               + Fraction(1, 2)), 0), 255)
            for x in range(4096)]
    np.testing.assert_array_equal(np.load(tmp_path / "out.npy").ravel(),
                                  np.array(want, np.uint8))


def pairs_swapped(raw):
    flat = raw.ravel()
    if flat.size % 2:
        flat = np.append(flat, np.uint8(0))  # the element's even length
    return flat.reshape(-1, 2)[:, ::-1].tobytes()


# stored values (two frames of them), VR, the pixel data's bytes from them
BIG_ENDIAN = [
    ("16 bits", S16, "OW", lambda x: x.astype(">i2").tobytes()),
    ("8 bits in bytes", U8, "OB", lambda x: x.tobytes()),
    # 16-bit words, each holding two samples low byte first: in the file,
    # swapped in pairs.
    ("8 bits in words", U8, "OW", pairs_swapped),
    ("8 bits in words, frames of odd size", U8[:5, :7], "OW", pairs_swapped),
]


@pytest.mark.parametrize("frame, vr, encoded", [c[1:] for c in BIG_ENDIAN],
                         ids=[c[0] for c in BIG_ENDIAN])
def test_explicit_vr_big_endian(tmp_path, run, frame, vr, encoded):
    pydicom = pytest.importorskip("pydicom")
    raw = np.stack([frame, frame[::-1]])
    path = dicom_file(tmp_path / "in.dcm", raw, WindowCenter="128",
                      WindowWidth="256")
    ds = pydicom.dcmread(path)
    ds.file_meta.TransferSyntaxUID = pydicom.uid.ExplicitVRBigEndian
    ds.is_little_endian = False
    ds.PixelData = encoded(raw)
    ds["PixelData"].VR = vr
    ds.save_as(path, write_like_original=False)
    target = tmp_path / "out.npy"
    assert_converted(*run(path, target), target, raw.astype(np.int16),
                     window=linear(128, 256), itemsize=raw.itemsize)


def test_the_window_option_overrides_the_files(tmp_path, run):
    x = (S16.astype(int) - 1024).astype(np.int16)
    source = dicom_file(tmp_path / "in.dcm", S16, **dict(
        CT, VOILUTFunction="SIGMOID"))
    for text, window in (("-100.5,300", (-100.5, 300)),
                         ("min,max", minmax(x)),
                         ("1%,99%", lumbyte.data_window(x, 1, 99))):
        target = tmp_path / "out.npy"
        status, out, err = run(source, target, "--window", text,
                               "--overwrite")
        assert_converted(status, out, err, target, x, window=window)
        assert said_window(out) == list(window)
    # MONOCHROME1 inverts a given window too: low values are white.
    source = dicom_file(tmp_path / "m1.dcm", S16, **dict(
        CT, PhotometricInterpretation="MONOCHROME1"))
    status, out, err = run(source, target, "--window", "-100,300",
                           "--overwrite")
    assert_converted(status, out, err, target, x, window=(-100, 300),
                     inverted=True)


def test_a_multi_frame_file_reads_frame_by_frame(tmp_path, run, monkeypatch):
    raw = RNG.integers(0, 4096, (5, 24, 32)).astype(np.uint16)
    source = dicom_file(tmp_path / "in.dcm", raw, **CT)
    reads = []
    read_at = dicom.read_at

    def recorded(path, offset, size, into):
        reads.append((offset, size))
        return read_at(path, offset, size, into)

    monkeypatch.setattr(dicom, "read_at", recorded)
    target = tmp_path / "out.tif"
    x = (raw.astype(int) - 1024).astype(np.int16)
    assert_converted(*run(source, target, "--chunks", "2,24,32"), target, x,
                     window=linear(40, 401))
    frame = 24 * 32 * 2  # each frame once, on its own
    offsets = sorted(o for o, _ in reads)
    assert {n for _, n in reads} == {frame}
    assert [o - offsets[0] for o in offsets] == [k * frame for k in range(5)]


def test_a_compressed_file_pydicom_decodes(tmp_path, run):
    pydicom = pytest.importorskip("pydicom")
    raw = RNG.integers(0, 4096, (3, 24, 32)).astype(np.uint16)
    source = dicom_file(tmp_path / "in.dcm", raw, **CT)
    ds = pydicom.dcmread(source)
    try:
        ds.compress(pydicom.uid.RLELossless)
    except Exception as error:  # an older pydicom without its encoder
        pytest.skip(f"pydicom cannot encode RLE here: {error}")
    ds.save_as(source)
    target = tmp_path / "out.npy"
    assert_converted(*run(source, target), target,
                     (raw.astype(int) - 1024).astype(np.int16),
                     window=linear(40, 401))


def oblique_series(folder, count=6):
    """A series of slices along an oblique normal, written in shuffled order
    under names without an extension (one .dcm), whose Instance Numbers run
    against their positions, and each its own intercept. Gives the physical
    volume in slice order."""
    os.mkdir(folder)
    row, column = np.array([0.8, 0.6, 0.0]), np.array([0.0, 0.0, 1.0])
    normal = np.cross(row, column)
    order = list(range(count))
    random.Random(5).shuffle(order)
    volume = []
    for place in range(count):
        raw = RNG.integers(0, 4096, (24, 32)).astype(np.uint16)
        volume.append(raw.astype(int) - 1000 - place)
    for n, place in enumerate(order):
        position = 10 * normal * (place - 2) + [3.0, -7.0, 1.0]
        name = f"IM{n:04d}" if n else f"slice{n}.dcm"
        dicom_file(folder / name, (volume[place] + 1000 + place)
                   .astype(np.uint16), **dict(
                       CT, RescaleIntercept=str(-1000 - place), BitsStored=12,
                       HighBit=11,
                       ImagePositionPatient=[f"{v:.4f}" for v in position],
                       ImageOrientationPatient=[*map(str, row),
                                                *map(str, column)],
                       InstanceNumber=str(count - place)))
    (folder / "README.txt").write_text("not a slice")
    (folder / "notes").write_text("not DICOM either")
    return np.stack(volume).astype(np.int16)


@pytest.mark.parametrize("kind", [".npy", ".zarr"])
def test_a_series_folder_in_slice_order(tmp_path, run, kind):
    x = oblique_series(tmp_path / "series")
    target = tmp_path / ("out" + kind)
    assert_converted(*run(tmp_path / "series", target), target, x,
                     window=linear(40, 401))


@pytest.mark.parametrize("chunks", [None, "3,24,32"])
def test_slices_that_read_alike_are_read_together(tmp_path, run, chunks):
    # Slices of one rescale are read and converted as one array; a change
    # of intercept or byte order between slices, or a block's edge, starts
    # the next run, and each slice keeps its own values and place.
    pydicom = pytest.importorskip("pydicom")
    os.mkdir(tmp_path / "s")
    intercepts = [-1024, -1024, -1000, -1000, -1000, -1024, -1024]
    raws = [RNG.integers(0, 4096, (24, 32)).astype(np.uint16)
            for _ in intercepts]
    for n, (raw, b) in enumerate(zip(raws, intercepts)):
        path = dicom_file(tmp_path / "s" / f"{n}.dcm", raw, **dict(
            CT, RescaleIntercept=str(b), InstanceNumber=str(n + 1)))
        if n == 3:  # one big-endian slice inside a run of its intercept
            ds = pydicom.dcmread(path)
            ds.file_meta.TransferSyntaxUID = pydicom.uid.ExplicitVRBigEndian
            ds.is_little_endian = False
            ds.PixelData = raw.astype(">u2").tobytes()
            ds.save_as(path, write_like_original=False)
    x = np.stack([r.astype(int) + b for r, b in zip(raws, intercepts)]) \
        .astype(np.int16)
    target = tmp_path / "out.npy"
    assert_converted(*run(tmp_path / "s", target,
                          *(["--chunks", chunks] if chunks else [])),
                     target, x, window=linear(40, 401))


def test_a_slice_cut_short_after_opening_is_named(tmp_path):
    from dicom_fits import truncated
    os.mkdir(tmp_path / "s")
    for n in range(4):
        dicom_file(tmp_path / "s" / f"{n}.dcm", U12,
                   **dict(CT, InstanceNumber=str(n + 1)))
    source = dicom.Source(str(tmp_path / "s"))
    truncated(tmp_path / "s" / "2.dcm", -10)
    for reader in (source, source.windowed(-160.5, 239.5)):
        with pytest.raises(dicom.Failure, match=r"/s: 2\.dcm: OSError: "
                           "the file is shorter than its pixel data"):
            reader[0:4, 0:24, 0:32]


def edited(path, **attributes):
    """Sets (None: removes) attributes of the DICOM file at `path`."""
    import pydicom
    ds = pydicom.dcmread(path)
    for name, value in attributes.items():
        if value is None:
            delattr(ds, name)
        else:
            setattr(ds, name, value)
    ds.save_as(path)


# how a series is spoilt, the words of its refusal
SPOILT_SERIES = [
    ("a slice without a position",
     lambda f: edited(f / "IM0002", ImagePositionPatient=None),
     "IM0002 without Image Position (Patient) or Orientation, which the "
     "other slices have"),
    ("two slices at one place",
     lambda f: edited(f / "IM0003", ImagePositionPatient=pydicom_value(
         f / "IM0001", "ImagePositionPatient")),
     "lie at the same place along the slice normal"),
    ("a slice of another orientation",
     lambda f: edited(f / "IM0004",
                      ImageOrientationPatient=["1", "0", "0", "0", "1", "0"]),
     "IM0004's Image Orientation (Patient) 1 0 0 0 1 0 differs from"),
]


def pydicom_value(path, name):
    import pydicom
    return list(pydicom.dcmread(path).get(name))


@pytest.mark.parametrize("spoil, words", [c[1:] for c in SPOILT_SERIES],
                         ids=[c[0] for c in SPOILT_SERIES])
def test_a_series_whose_order_is_a_guess_is_refused(tmp_path, run, spoil,
                                                    words):
    oblique_series(tmp_path / "series")
    spoil(tmp_path / "series")
    status, out, err = run(tmp_path / "series", tmp_path / "out.npy")
    assert status == 1 and words in err, err
    assert not os.path.exists(tmp_path / "out.npy")


def test_pixel_padding_is_not_counted_and_shows_as_0(tmp_path, run):
    # A CT's padding far below its values: a min-max window without it.
    raw = np.arange(24 * 32).reshape(24, 32).astype(np.uint16) + 1000
    raw[:4] = 0
    for extra in (dict(PixelPaddingValue=0),
                  dict(PixelPaddingValue=3, PixelPaddingRangeLimit=0)):
        if "PixelPaddingRangeLimit" in extra:
            raw[:2] = 3
        source = dicom_file(tmp_path / "in.dcm", raw, RescaleIntercept="-1024",
                            **extra)
        x = raw.astype(np.int16) - 1024
        padded = raw <= 3
        status, out, err = run(source, tmp_path / "out.npy", "--overwrite")
        assert status == 0, err
        want = lumbyte.to_uint8(x, window=minmax(x[~padded]))
        want[padded] = 0
        np.testing.assert_array_equal(np.load(tmp_path / "out.npy"), want)


def test_rescale_slope_0_is_refused(tmp_path, run):
    source = dicom_file(tmp_path / "in.dcm", U12, RescaleSlope="0")
    status, out, err = run(source, tmp_path / "out.npy")
    assert status == 1 and "in.dcm: Rescale Slope 0" in err, err


def test_slices_without_positions_go_by_instance_number(tmp_path, run):
    os.mkdir(tmp_path / "s")
    slices = [RNG.integers(0, 4096, (8, 9)).astype(np.uint16)
              for _ in range(4)]
    for n, i in enumerate((2, 0, 3, 1)):
        dicom_file(tmp_path / "s" / f"{n}.dcm", slices[i],
                   InstanceNumber=str(i + 1))
    x = np.stack(slices).astype(np.int16)
    target = tmp_path / "out.npy"
    assert_converted(*run(tmp_path / "s", target), target, x,
                     window=minmax(x))
    assert read(target).shape == (4, 8, 9)


def test_functional_groups_give_the_rescale_and_window(tmp_path, run):
    from pydicom.dataset import Dataset
    from pydicom.sequence import Sequence

    def group(sequence, **values):
        item = Dataset()
        setattr(item, sequence, Sequence([Dataset()]))
        for name, value in values.items():
            setattr(getattr(item, sequence)[0], name, value)
        return item

    raw = RNG.integers(0, 4096, (3, 24, 32)).astype(np.uint16)
    shared = group("FrameVOILUTSequence", WindowCenter="50",
                   WindowWidth="300", VOILUTFunction="LINEAR_EXACT")
    frames = [group("PixelValueTransformationSequence", RescaleSlope="1",
                    RescaleIntercept=str(-1024 - 10 * f)) for f in range(3)]
    source = dicom_file(tmp_path / "in.dcm", raw, BitsStored=12, HighBit=11,
                        SharedFunctionalGroupsSequence=Sequence([shared]),
                        PerFrameFunctionalGroupsSequence=Sequence(frames))
    x = (raw.astype(int) - 1024 - 10 * np.arange(3)[:, None, None])
    target = tmp_path / "out.npy"
    assert_converted(*run(source, target), target, x.astype(np.int16),
                     window=linear_exact(50, 300))


def test_a_compressed_frame_beyond_the_memory_limit_is_refused_first(tmp_path):
    # pydicom decodes an RLE file whole: 60000 x 60000 16-bit samples do
    # not fit in what a 4 GiB address space leaves.
    import pydicom
    from pydicom.encaps import encapsulate
    from commands import run_limited
    source = dicom_file(tmp_path / "in.dcm", np.zeros((2, 2), np.uint16))
    ds = pydicom.dcmread(source)
    ds.file_meta.TransferSyntaxUID = pydicom.uid.RLELossless
    ds.Rows = ds.Columns = 60000
    ds.PixelData = encapsulate([bytes(64)])
    ds["PixelData"].is_undefined_length = True
    ds.save_as(source)
    status, out, err = run_limited([source, tmp_path / "out.npy"])
    assert status == 1 and out == "", err
    assert err.startswith(f"lumbyte: {source}: a file of 60000 x 60000 "), err
    assert "address-space limit (ulimit -v)" in err
    assert "out of memory" not in err


def test_a_slices_quick_header_reads_as_pydicoms(tmp_path):
    # The elements a series needs, found without pydicom's parser, read
    # as pydicom reads them; other files are left to pydicom.
    import pydicom
    from pydicom.dataset import Dataset
    from pydicom.sequence import Sequence
    path = dicom_file(tmp_path / "a.dcm", U12, **dict(
        CT, BitsStored=12, HighBit=11, ImagePositionPatient=["1", "2.5", "-3"],
        ImageOrientationPatient=["1", "0", "0", "0", "1", "0"],
        InstanceNumber="7", PixelPaddingValue=0))
    quick, full = dicom.quick_header(path), dicom.header(path)
    assert quick is not None
    for name, (tag, vrs) in dicom.NEEDED.items():
        assert pydicom.datadict.tag_for_keyword(name) == tag, name
        assert pydicom.datadict.dictionary_VR(tag) in vrs + ("US or SS",)
        expected = dicom.texts(full, name) if dicom.is_number(name) \
            else full.get(name)
        assert quick.get(name) == expected, name
    for name, tag in dicom.SEQUENCES.items():
        assert pydicom.datadict.tag_for_keyword(name) == tag, name
    one, other = dicom.Unit(path, quick), dicom.Unit(path, full)
    assert vars(one) == vars(other)
    assert dicom.slice_position(one, quick) == dicom.slice_position(other,
                                                                    full)
    ds = pydicom.dcmread(path)
    ds.VOILUTSequence = Sequence([Dataset()])
    ds.save_as(tmp_path / "b.dcm")
    implicit = dicom_file(tmp_path / "c.dcm", U12,
                          syntax=pydicom.uid.ImplicitVRLittleEndian)
    assert dicom.quick_header(str(tmp_path / "b.dcm")) is None
    assert dicom.quick_header(implicit) is None
