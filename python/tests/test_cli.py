# SPDX-License-Identifier: Apache-2.0
"""The lumbyte command: every format pair against to_uint8, one-line errors
that write nothing, and runs that stop early (a signal, a full disk) or lose
a worker."""

import contextlib
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
import pytest

for module in ("dask.array", "zarr", "tifffile", "PIL.Image"):
    pytest.importorskip(module)

import tifffile  # noqa: E402
import zarr  # noqa: E402

from lumbyte import plan  # noqa: E402
from lumbyte.formats import tiff  # noqa: E402
from samples import sample  # noqa: E402
from commands import (COMMAND, LAST_LINE, assert_converted,  # noqa: E402
                      assert_refused, big_source, leftovers, read,
                      tmpfs, wait_for, write)
from dicom_fits import (dicom_file, fits_card, fits_file, patch,  # noqa: E402
                        truncated)

# --- every format pair ---------------------------------------------------------

PAIRS = [(s, t) for s in (".npy", ".tif", ".zarr")
         for t in (".zarr", ".tif", ".npy", ".png")]


@pytest.mark.parametrize("source_kind, target_kind", PAIRS)
def test_each_format_pair_round_trips(tmp_path, run, source_kind,
                                      target_kind):
    index = PAIRS.index((source_kind, target_kind))
    dtype = [np.float32, np.float64, np.uint16][index % 3]
    shape = (30, 40) if target_kind == ".png" else (5, 30, 40)
    x = sample(dtype, shape, seed=index)
    source = write(tmp_path / ("in" + source_kind), x, chunks=(2, 16, 16)[
        -len(shape):])
    target = tmp_path / ("out" + target_kind)
    assert_converted(*run(source, target), target, x)
    if target_kind == ".zarr":
        chunks = {".npy": None, ".tif": (1, 30, 40), ".zarr": (2, 16, 16)}
        if chunks[source_kind]:
            assert zarr.open_array(str(target)).chunks == chunks[source_kind]


@pytest.mark.parametrize("shape, target_kind", [
    ((2, 3, 20, 24), ".zarr"), ((2, 3, 20, 24), ".tif"),
    ((20, 24, 3), ".png"), ((20, 24, 4), ".png"), ((20, 24, 3), ".tif"),
    ((37,), ".npy"), ((0, 5), ".zarr"), ((), ".npy")])
def test_other_shapes(tmp_path, run, shape, target_kind):
    x = sample(np.uint16, shape)
    source = write(tmp_path / "in.npy", x)
    target = tmp_path / ("out" + target_kind)
    assert_converted(*run(source, target), target, x)


def test_chunks_option_sets_the_work_and_zarr_chunks(tmp_path, run,
                                                     monkeypatch):
    x = sample(np.float32, (5, 30, 40))
    source = write(tmp_path / "in.npy", x)
    target = tmp_path / "out.zarr"
    assert_converted(*run(source, target, "--chunks", "3,-1,7"), target, x)
    assert zarr.open_array(str(target)).chunks == (3, 30, 7)
    # and for a file output, blocks that cut rows short: rows too long to
    # widen the blocks to
    monkeypatch.setattr(plan, "WRITE_BLOCK_BYTES", 8)
    target = tmp_path / "out.npy"
    assert_converted(*run(source, target, "--chunks", "2,7,9"), target, x)


def test_big_tiff_when_classic_offsets_would_not_reach(tmp_path, run,
                                                       monkeypatch):
    x = sample(np.float32, (3, 30, 40))
    source = write(tmp_path / "in.npy", x)
    for limit, big in ((x.size + 1, False), (x.size, True)):
        monkeypatch.setattr(tiff, "BIGTIFF_FROM", limit)
        target = tmp_path / f"out{limit}.tif"
        assert_converted(*run(source, target), target, x)
        with tifffile.TiffFile(target) as tif:
            assert tif.is_bigtiff == big


@pytest.mark.parametrize("kind", [".npy", ".zarr"])
def test_overwrite_replaces_the_target(tmp_path, run, kind):
    x = sample(np.uint16, (4, 6))
    source = write(tmp_path / "in.npy", x)
    target = tmp_path / ("out" + kind)
    write(target, np.zeros((2, 2), dtype=np.uint16))
    assert_converted(*run(source, target, "--overwrite"), target, x)


# --- bad input: one line, a non-zero status, nothing written ---------------------

class Marker:
    """Unpickling this creates a file: a stand-in for code run on load."""

    path = None

    def __reduce__(self):
        return (open, (self.path, "w"))


def truncated_npy(folder):
    path = write(folder / "in.npy", sample(np.float32, (100, 100)))
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) // 2)
    return path


def tiff_first_page_past_end(folder):
    path = write(folder / "in.tif", sample(np.uint16, (20, 20)))
    with open(path, "r+b") as f:
        assert f.read(4) == b"II*\0"
        f.write((os.path.getsize(path) + 4096).to_bytes(4, "little"))
    return path


def pickled_npy(folder):
    path = str(folder / "in.npy")
    Marker.path = str(folder / "ran")
    np.save(path, np.array([Marker()], dtype=object), allow_pickle=True)
    return path


def pickled_zarr(folder):
    numcodecs = pytest.importorskip("numcodecs")
    path = str(folder / "in.zarr")
    Marker.path = str(folder / "ran")
    z = zarr.open_array(path, mode="w", shape=(2,), dtype=object,
                        object_codec=numcodecs.Pickle())
    z[...] = np.array([Marker(), Marker()], dtype=object)
    return path


def int32_zarr(folder):
    return write(folder / "in.zarr", np.zeros((4, 4), dtype=np.int32))


def zarr_group(folder):
    zarr.open_group(str(folder / "in.zarr"), mode="w").zeros("a", shape=(2,))
    return str(folder / "in.zarr")


def broken_zarr(folder):
    os.mkdir(folder / "in.zarr")
    (folder / "in.zarr" / ".zarray").write_text("{not json")
    return str(folder / "in.zarr")


def folder_named_npy(folder):
    os.mkdir(folder / "in.npy")
    return str(folder / "in.npy")


def plain(name, x):
    return lambda folder: write(folder / name, x)


U12 = (sample(np.uint16, (6, 8)) >> 4).astype(np.uint16)


def dicom(name="in.dcm", raw=U12, **attributes):
    def make(folder):
        pytest.importorskip("pydicom")
        return dicom_file(folder / name, raw, **attributes)
    return make


def dicom_without_pixels(folder):
    pydicom = pytest.importorskip("pydicom")
    path = dicom()(folder)
    ds = pydicom.dcmread(path)
    del ds.PixelData
    ds.save_as(path)
    return path


def dicom_pixels_longer_than_the_file(folder):
    path = dicom()(folder)
    length = (2 * U12.size).to_bytes(4, "little")
    return patch(path, b"\xe0\x7f\x10\0OW\0\0" + length,
                 b"\xe0\x7f\x10\0OW\0\0" + (2**32 - 2).to_bytes(4, "little"))


def dicom_undecodable(folder):
    encaps = pytest.importorskip("pydicom.encaps")
    pydicom = pytest.importorskip("pydicom")
    path = dicom()(folder)
    ds = pydicom.dcmread(path)
    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.4.80"  # JPEG-LS
    ds.PixelData = encaps.encapsulate([b"\xff\xd8\xff\xf7 not decoded"])
    ds["PixelData"].VR, ds["PixelData"].is_undefined_length = "OB", True
    ds.save_as(path)
    return path


def dicom_two_series(folder):
    os.mkdir(folder / "series")
    dicom("series/a.dcm")(folder)
    dicom("series/b.dcm", SeriesInstanceUID="1.2.3.4")(folder)
    dicom("series/c", SeriesInstanceUID="1.2.3.4")(folder)
    return str(folder / "series")


def dicom_frames_short_of_groups(folder):
    # Three frames, per-frame groups for two: the third has no rescale.
    pytest.importorskip("pydicom")
    from pydicom.dataset import Dataset
    from pydicom.sequence import Sequence
    groups = Sequence([Dataset() for _ in range(2)])
    for item in groups:
        item.PixelValueTransformationSequence = Sequence([Dataset()])
        item.PixelValueTransformationSequence[0].RescaleSlope = "1"
        item.PixelValueTransformationSequence[0].RescaleIntercept = "-1024"
    return dicom(raw=np.stack([U12] * 3),
                 PerFrameFunctionalGroupsSequence=groups)(folder)


def dicom_series_slice_not_whole(folder):
    os.mkdir(folder / "s.dcm")
    dicom("s.dcm/a")(folder)
    patch(dicom("s.dcm/b", InstanceNumber="250")(folder), b"250 ", b"2.5 ")
    return str(folder / "s.dcm")  # a folder named as a file: still a series


def dicom_series_position_nan(folder):
    os.mkdir(folder / "s")
    for n, z in enumerate(("1", "nan", "0")):  # NaN would sort anywhere
        with warnings.catch_warnings():  # pydicom's, on writing "nan"
            warnings.simplefilter("ignore", UserWarning)
            dicom(f"s/{n}.dcm", ImagePositionPatient=["0", "0", z],
                  ImageOrientationPatient=["1", "0", "0", "0", "1", "0"])(
                      folder)
    return str(folder / "s")


def empty_folder(folder):
    os.mkdir(folder / "in")
    return str(folder / "in")


def dicom_pipe(folder):
    os.mkfifo(folder / "in.dcm")  # read, it would never end
    return str(folder / "in.dcm")


def fits_image(name="in.fits", x=sample(np.int16, (4, 30, 40)), **header):
    def make(folder):
        pytest.importorskip("astropy")
        return fits_file(folder / name, x, **header)
    return make


def fits_gzip_crc_wrong(folder):
    path = fits_image("in.fits.gz")(folder)
    with open(path, "r+b") as f:
        f.seek(-8, os.SEEK_END)  # the trailer's CRC-32
        crc = f.read(1)
        f.seek(-8, os.SEEK_END)
        f.write(bytes([crc[0] ^ 1]))
    return path


def fits_with_card(card, value):
    return lambda folder: fits_card(fits_image()(folder), card, value)


def fits_table_only(folder):
    fits = pytest.importorskip("astropy.io.fits")
    return fits_file(folder / "in.fits", None, hdus=[
        fits.BinTableHDU.from_columns([fits.Column("a", "J", array=[1])],
                                      name="EVENTS")])


FLOATS = sample(np.float32, (4, 6))

# name, source maker, target name, extra arguments, words of the message
BAD = [
    ("missing", lambda f: str(f / "none.npy"), "out.npy", [], "no such"),
    ("folder", folder_named_npy, "out.npy", [], "not a file"),
    ("dtype", plain("in.npy", np.zeros(3, np.int32)), "out.npy", [],
     "int32; want float32, float64, uint16, int16 or float16"),
    ("source-ext", lambda f: str(f / "in.raw"), "out.npy", [],
     "unknown source format"),
    ("target-ext", plain("in.npy", FLOATS), "out.jpg", [],
     "unknown output format"),
    ("png-shape", plain("in.npy", sample(np.uint16, (2, 5, 6))), "out.png", [],
     "a PNG needs"),
    ("png-channels", plain("in.npy", sample(np.uint16, (5, 6, 2))), "out.png",
     [], "a PNG needs"),
    ("tiff-1d", plain("in.npy", sample(np.uint16, (5,))), "out.tif", [],
     "a TIFF needs"),
    ("truncated-npy", truncated_npy, "out.npy", [], "not a readable .npy"),
    ("tiff-past-end", tiff_first_page_past_end, "out.npy", [],
     "no image in this TIFF file (invalid offset to first page"),
    ("pickled-npy", pickled_npy, "out.npy", [], "not a readable .npy"),
    ("pickled-zarr", pickled_zarr, "out.npy", [], "dtype object"),
    ("int32-zarr", int32_zarr, "out.npy", [], "dtype int32"),
    ("zarr-group", zarr_group, "out.npy", [], "a zarr group"),
    ("zarr-metadata", broken_zarr, "out.npy", [], "unreadable zarr metadata"),
    ("chunks-count", plain("in.npy", FLOATS), "out.npy", ["--chunks", "2"],
     "1 sizes for 2 dimensions"),
    ("chunks-zero", plain("in.npy", FLOATS), "out.npy", ["--chunks", "0,2"],
     "must be positive"),
    ("chunks-text", plain("in.npy", FLOATS), "out.npy", ["--chunks", "a,b"],
     "integers"),
    ("target-folder", plain("in.npy", FLOATS), "no/out.npy", [],
     "does not exist"),
    ("no-scheduler", plain("in.npy", FLOATS), "out.npy",
     ["--scheduler", "tcp://127.0.0.1:9"], "cannot reach the scheduler"),
    ("dicom-no-pixel-data", dicom_without_pixels, "out.npy", [],
     "in.dcm: no pixel data"),
    ("dicom-not-dicom", lambda f: patch(dicom()(f), b"DICM", b"NOPE"),
     "out.npy", [], "in.dcm: not a readable DICOM file (InvalidDicomError"),
    ("dicom-truncated-meta", lambda f: truncated(dicom()(f), 150),
     "out.npy", [], "in.dcm: no Transfer Syntax UID"),
    ("dicom-truncated-header", lambda f: truncated(dicom()(f), 300),
     "out.npy", [], "in.dcm: no image size"),
    ("dicom-truncated-pixels", lambda f: truncated(dicom()(f), -10),
     "out.npy", [], f"need {2 * U12.size} bytes of pixel data; it holds "
                    f"{2 * U12.size - 10}"),
    ("dicom-huge-shape", dicom(Rows=65535, Columns=65535,
                               NumberOfFrames="1000000"), "out.npy", [],
     "1000000 frame(s) of 65535 x 65535 need 8589672450000000 bytes of "
     f"pixel data; it holds {2 * U12.size}"),
    ("dicom-pixel-length-lies", dicom_pixels_longer_than_the_file, "out.npy",
     [], f"in.dcm: its pixel data element declares {2**32 - 2} bytes; the "
     f"file holds {2 * U12.size}"),
    ("dicom-rgb", dicom(raw=U12.reshape(6, 8), PhotometricInterpretation="RGB",
                        SamplesPerPixel=3), "out.npy", [],
     "in.dcm: RGB samples (3 per pixel); only grey"),
    ("dicom-palette", dicom(PhotometricInterpretation="PALETTE COLOR"),
     "out.npy", [], "in.dcm: PALETTE COLOR samples"),
    ("dicom-undecodable", dicom_undecodable, "out.npy", [],
     "in.dcm: pixel data in JPEG-LS Lossless Image Compression "
     "(1.2.840.10008.1.2.4.80), which the installed pydicom cannot decode; "
     "these would: GDCM: apt-get install python3-gdcm"),
    ("dicom-sigmoid", dicom(WindowCenter="40", WindowWidth="400",
                            VOILUTFunction="SIGMOID"), "out.npy", [],
     "its window has VOI LUT Function SIGMOID, which lumbyte does not apply; "
     "give --window"),
    ("dicom-two-series", dicom_two_series, "out.npy", [],
     "series: files of 2 series (1.2.826.0.1.3680043.8.498.1: a.dcm; "
     "1.2.3.4: b.dcm and 1 more); give a folder of one series"),
    # IS and DS text as it stands in the file: a fraction where a whole
    # number belongs.
    ("dicom-frames-not-whole", lambda f: patch(
        dicom(NumberOfFrames="250")(f), b"250 ", b"2.5 "), "out.npy", [],
     "in.dcm: Number of Frames 2.5 is not a whole number"),
    ("dicom-series-slice-not-whole", dicom_series_slice_not_whole,
     "out.npy", [], "s.dcm/b: Instance Number 2.5 is not a whole number"),
    ("dicom-series-position-nan", dicom_series_position_nan, "out.npy", [],
     "s/1.dcm: Image Position (Patient) 0 0 nan and its Orientation give no "
     "place along the slice normal (nan)"),
    ("dicom-no-frames", dicom(NumberOfFrames="0"), "out.npy", [],
     "in.dcm: Number of Frames 0"),
    ("dicom-frames-short-of-groups", dicom_frames_short_of_groups, "out.npy",
     [], "in.dcm: 2 items of per-frame functional groups for 3 frame(s)"),
    ("dicom-pipe", dicom_pipe, "out.npy", [], "in.dcm: not a file or a folder"),
    ("dicom-length-corrupt", lambda f: patch(
        dicom(WindowCenter="47.0")(f), b"P\x10DS\x04\x00", b"P\x10DS\x60\xea"),
     "out.npy", [], "in.dcm: its elements cannot be read as far as the pixel "
     "data: a length in them is corrupt, or the file is cut short"),
    ("empty-folder", empty_folder, "out.npy", [],
     "in: unknown source format; want .npy, .tif, .tiff, .zarr, .png, .dcm, "
     ".fits, .fit, .fts, .fits.gz, .fit.gz, .fts.gz; a folder is read as a "
     "zarr array (it holds .zarray) or a DICOM series (it holds .dcm files"),
    ("fits-gzip-crc", fits_gzip_crc_wrong, "out.npy", [],
     "in.fits.gz: not a readable gzip file (BadGzipFile: CRC check failed"),
    ("fits-naxis-lies", fits_with_card("NAXIS1", 4000), "out.npy", [],
     "in.fits: HDU 0 (PRIMARY) declares 4 x 30 x 4000 of BITPIX 16, 960000 "
     "bytes, but the file holds 11520 of them"),
    ("fits-bitpix-lies", fits_with_card("BITPIX", -64), "out.npy", [],
     "declares 4 x 30 x 40 of BITPIX -64, 38400 bytes, but the file holds "
     "11520"),
    ("fits-truncated", lambda f: truncated(fits_image()(f), 3000), "out.npy",
     [], "declares 4 x 30 x 40 of BITPIX 16, 9600 bytes, but the file holds "
     "120"),
    ("fits-garbage", lambda f: patch(fits_image()(f), b"SIMPLE  =", b"SIMPLE =="),
     "out.npy", [], "in.fits: not a readable FITS file"),
    ("fits-no-image", fits_table_only, "out.npy", [],
     "in.fits: no image HDU with data (HDU 0 (PRIMARY): no data; HDU 1 "
     "(EVENTS): a table)"),
    ("fits-hdu-number", fits_image(), "out.npy", ["--hdu", "3"],
     "--hdu 3: "),
    ("fits-hdu-name", fits_image(), "out.npy", ["--hdu", "SCI"],
     "has no HDU of that name (it has PRIMARY)"),
    ("hdu-of-npy", plain("in.npy", FLOATS), "out.npy", ["--hdu", "1"],
     "--hdu 1: only FITS sources take it"),
]


@pytest.mark.parametrize("case", BAD, ids=lambda c: c[0])
def test_bad_input_is_one_line_and_writes_nothing(tmp_path, run, case):
    _, make, target, extra, words = case
    source = make(tmp_path)
    before = sorted(os.listdir(tmp_path))
    assert_refused(*run(source, tmp_path / target, *extra), words)
    assert sorted(os.listdir(tmp_path)) == before


@pytest.mark.parametrize("kind", [".npy", ".zarr"])
def test_an_existing_target_stays_without_overwrite(tmp_path, run, kind):
    source = write(tmp_path / "in.npy", FLOATS)
    target = tmp_path / ("out" + kind)
    old = sample(np.uint16, (3, 3))
    write(target, old)
    assert_refused(*run(source, target), "exists; give --overwrite")
    np.testing.assert_array_equal(read(target), old)
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("module, make, target, package", [
    ("dask", plain("in.npy", FLOATS), "out.npy", "python3-dask"),
    ("zarr", plain("in.npy", FLOATS), "out.zarr", "python3-zarr"),
    ("tifffile", plain("in.npy", FLOATS), "out.tif", "python3-tifffile"),
    ("PIL", plain("in.npy", FLOATS), "out.png", "python3-pil"),
    ("pydicom", dicom(), "out.npy", "python3-pydicom"),
    ("astropy", fits_image(), "out.npy", "python3-astropy")],
    ids=lambda v: v if isinstance(v, str) else "")
def test_a_missing_package_is_named(tmp_path, run, monkeypatch, module,
                                    make, target, package):
    source = make(tmp_path)
    before = sorted(os.listdir(tmp_path))
    for name in [m for m in sys.modules
                 if m == module or m.startswith(module + ".")] + [module]:
        monkeypatch.setitem(sys.modules, name, None)  # import fails
    assert_refused(*run(source, tmp_path / target),
                   f"apt-get install {package}, or pip install "
                   "'lumbyte[cli]'")
    assert sorted(os.listdir(tmp_path)) == before


# --- the real command ------------------------------------------------------------

@pytest.mark.parametrize("command", [
    COMMAND, [os.path.join(os.path.dirname(sys.executable), "lumbyte")]],
    ids=["python -m lumbyte", "lumbyte"])
def test_the_installed_commands(tmp_path, command):
    x = sample(np.float64, (3, 8, 9))
    source = write(tmp_path / "in.tif", x)
    done = subprocess.run(command + [source, str(tmp_path / "out.zarr")],
                          capture_output=True, text=True)
    assert_converted(done.returncode, done.stdout, done.stderr,
                     tmp_path / "out.zarr", x)
    done = subprocess.run(command + [str(tmp_path / "none.tif"),
                                     str(tmp_path / "x.npy")],
                          capture_output=True, text=True)
    assert_refused(done.returncode, done.stdout, done.stderr, "no such")
    assert done.returncode == 1


def test_an_unreadable_source():
    # A folder of its own: pytest's is closed to other users.
    folder = pathlib.Path(tempfile.mkdtemp(prefix="lumbyte-test-"))
    folder.chmod(0o777)
    try:
        unreadable_source(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def unreadable_source(folder):
    source = write(folder / "in.npy", FLOATS)
    os.chmod(source, 0)
    command = COMMAND + [source, str(folder / "out.npy")]
    if os.geteuid() == 0:  # root reads anything: run it as nobody
        command = ["setpriv", "--reuid=65534", "--regid=65534",
                   "--clear-groups"] + command
        try:
            ok = subprocess.run(command[:4] + [sys.executable, "-c", "import lumbyte"],
                                capture_output=True)
        except FileNotFoundError:
            pytest.skip("root, and no setpriv to run it as another user")
        if ok.returncode:
            pytest.skip("root, and nobody cannot reach this venv's lumbyte")
    done = subprocess.run(command, capture_output=True, text=True)
    assert_refused(done.returncode, done.stdout, done.stderr, "not readable")
    assert os.listdir(folder) == ["in.npy"]


def test_progress_bar_on_a_terminal(tmp_path):
    source = write(tmp_path / "in.npy", FLOATS)
    leader, follower = os.openpty()
    with os.fdopen(leader, "rb", buffering=0) as terminal:
        process = subprocess.Popen(COMMAND + [source, str(tmp_path / "o.npy")],
                                   stdout=subprocess.PIPE, stderr=follower)
        os.close(follower)
        shown = b""
        with contextlib.suppress(OSError):  # EIO once the child is gone
            while chunk := terminal.read(4096):
                shown += chunk
        assert process.wait() == 0
    assert b"100%" in shown
    assert LAST_LINE.match(process.stdout.read().decode().strip())


# --- runs that stop early ----------------------------------------------------------

@pytest.mark.parametrize("signum, kind", [(signal.SIGINT, ".zarr"),
                                          (signal.SIGTERM, ".npy")])
def test_a_signal_while_writing_leaves_nothing(tmp_path, signum, kind):
    source = big_source(tmp_path)
    target = tmp_path / ("out" + kind)
    old = sample(np.uint16, (3, 3))
    write(target, old)
    process = subprocess.Popen(COMMAND + [source, str(target), "--overwrite",
                                          "--chunks", "1,64,64"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)

    def writing():
        names = leftovers(tmp_path)
        if kind == ".zarr":  # some chunks are in
            return names and len(os.listdir(tmp_path / names[0])) > 20
        return names and os.path.getsize(tmp_path / names[0]) > 0

    wait_for(writing)
    time.sleep(0.05)
    assert process.poll() is None, "finished before the signal"
    process.send_signal(signum)
    out, err = process.communicate(timeout=120)
    assert process.returncode == 128 + signum
    assert_refused(process.returncode, out, err, "nothing written")
    np.testing.assert_array_equal(read(target), old)
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("kind", [".zarr", ".npy", ".tif"])
def test_a_full_disk_leaves_nothing(tmp_path, run, kind):
    x = sample(np.uint16, (16, 256, 256))  # 1 MiB of output, incompressible
    source = write(tmp_path / "in.npy", x)
    with tmpfs(tmp_path / "small", "size=512k") as folder:
        target = folder / ("out" + kind)
        old = np.zeros((2, 2), dtype=np.uint16)
        write(target, old)
        assert_refused(*run(source, target, "--overwrite", "--chunks",
                            "1,-1,-1"), "No space left on device")
        np.testing.assert_array_equal(read(target), old)
        assert leftovers(folder) == []


# --- on a cluster --------------------------------------------------------------

def test_on_a_cluster(tmp_path, cluster):
    x = sample(np.uint16, (6, 40, 30))
    source = write(tmp_path / "in.zarr", x, chunks=(2, 16, 16))
    for kind in (".zarr", ".tif"):
        target = tmp_path / ("out" + kind)
        done = subprocess.run(COMMAND + [source, str(target), "--scheduler",
                                         cluster[0].scheduler_address],
                              capture_output=True, text=True)
        assert_converted(done.returncode, done.stdout, done.stderr, target, x)
        assert cluster[0].scheduler_address in done.stdout


def test_a_signal_during_a_cluster_run_leaves_nothing(tmp_path, cluster):
    x = sample(np.uint16, (300, 64, 64))
    source = write(tmp_path / "in.zarr", x, chunks=(1, 64, 64))
    target = tmp_path / "out.zarr"
    process = subprocess.Popen(COMMAND + [source, str(target), "--scheduler",
                                          cluster[0].scheduler_address],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)

    def some_chunks():
        names = leftovers(tmp_path)
        return names and len(os.listdir(tmp_path / names[0])) > 30

    wait_for(some_chunks)
    assert process.poll() is None, "finished before the signal"
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=120)
    assert_refused(process.returncode, out, err, "interrupted")
    time.sleep(0.5)  # a chunk written late would bring the folder back
    assert sorted(os.listdir(tmp_path)) == ["in.zarr"]


def test_workers_without_the_package_are_named(tmp_path):
    system_python = "/usr/bin/python3"
    probe = subprocess.run([system_python, "-c", "import distributed, lumbyte"],
                           capture_output=True)
    if probe.returncode == 0 or not os.path.exists(system_python):
        pytest.skip("no interpreter with distributed and without lumbyte")
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=0, host="127.0.0.1",
                                  dashboard_address="127.0.0.1:0") as cluster:
        worker = subprocess.Popen(
            [system_python, "-m", "distributed.cli.dask_worker",
             cluster.scheduler_address, "--host", "127.0.0.1", "--nthreads",
             "1", "--no-nanny", "--dashboard-address", "127.0.0.1:0"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            with distributed.Client(cluster) as client:
                client.wait_for_workers(1, timeout=60)
            source = write(tmp_path / "in.npy", FLOATS)
            done = subprocess.run(COMMAND + [source, str(tmp_path / "o.npy"),
                                             "--scheduler",
                                             cluster.scheduler_address],
                                  capture_output=True, text=True)
        finally:
            worker.terminate()
            worker.wait(30)
    assert_refused(done.returncode, done.stdout, done.stderr,
                   "install the lumbyte package")
    assert "lumbyte (No module named 'lumbyte')" in done.stderr
    assert leftovers(tmp_path) == []


def test_a_worker_killed_mid_run_loses_no_byte(tmp_path, own_cluster):
    cluster, client = own_cluster
    x = sample(np.uint16, (300, 64, 64))  # 300 chunks to write
    source = write(tmp_path / "in.zarr", x, chunks=(1, 64, 64))
    target = tmp_path / "out.zarr"
    process = subprocess.Popen(COMMAND + [source, str(target), "--scheduler",
                                          cluster.scheduler_address],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    pids = list(client.run(os.getpid).values())

    def some_chunks():
        names = leftovers(tmp_path)
        return names and len(os.listdir(tmp_path / names[0])) > 30

    wait_for(some_chunks)
    assert process.poll() is None, "finished before the kill"
    os.kill(pids[0], signal.SIGKILL)
    out, err = process.communicate(timeout=300)
    assert_converted(process.returncode, out, err, target, x)
    # the nanny started a new worker in place of the killed one
    client.wait_for_workers(2, timeout=60)
    assert pids[0] not in client.run(os.getpid).values()
