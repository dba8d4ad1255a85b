# SPDX-License-Identifier: Apache-2.0
"""The command's formats and chunk plan: sources it refuses before it plans
what it cannot, reads in the source's storage units, the structure a TIFF
or zarr output keeps, LZW TIFFs, 16-bit PNGs, and read errors that name the
file and the part."""

import collections
import gzip
import importlib.util
import json
import os
import struct
import subprocess
import zlib

import numpy as np
import pytest

for module in ("dask.array", "zarr", "tifffile", "PIL.Image"):
    pytest.importorskip(module)

import dask  # noqa: E402
import tifffile  # noqa: E402
import zarr  # noqa: E402
from PIL import Image, features  # noqa: E402

import lumbyte  # noqa: E402
from lumbyte import plan  # noqa: E402
from lumbyte.formats import npy, tiff, zarr as zarr_format  # noqa: E402
from samples import sample  # noqa: E402
from commands import (COMMAND, assert_converted, assert_refused,  # noqa: E402
                      read, run_limited, write)


# --- files made here ---------------------------------------------------------

def tiny_tiff(path, width, length, data=b"\0" * 8):
    """A classic TIFF of one uint16 page that declares width x length and
    holds `data` as its one strip."""
    tags = [(256, 4, width), (257, 4, length), (258, 3, 16), (259, 3, 1),
            (262, 3, 1), (273, 4, None), (277, 3, 1), (278, 4, length),
            (279, 4, len(data))]
    start = 8 + 2 + 12 * len(tags) + 4
    out = b"II*\0" + struct.pack("<IH", 8, len(tags))
    for tag, kind, value in tags:
        value = start if value is None else value
        out += struct.pack("<HHI", tag, kind, 1) + (
            struct.pack("<I", value) if kind == 4 else
            struct.pack("<HH", value, 0))
    with open(path, "wb") as f:
        f.write(out + struct.pack("<I", 0) + data)
    return str(path)


def png(path, x, colour):
    """A PNG of `x` (uint8 or uint16) of PNG colour type `colour`, made
    here: Pillow cannot write some of the kinds the command must refuse."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + \
            struct.pack(">I", zlib.crc32(kind + data))
    rows = x.astype(x.dtype.newbyteorder(">")).reshape(x.shape[0], -1)
    raw = b"".join(b"\0" + row.tobytes() for row in rows)
    header = struct.pack(">IIBBBBB", x.shape[1], x.shape[0],
                         8 * x.dtype.itemsize, colour, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    return str(path)


def zarr_declaring(folder, shape, chunks, dtype="<u2"):
    """A zarr array folder with only its .zarray: every chunk is missing."""
    path = folder / "in.zarr"
    os.mkdir(path)
    (path / ".zarray").write_text(json.dumps({
        "zarr_format": 2, "shape": shape, "chunks": chunks, "dtype": dtype,
        "compressor": None, "fill_value": 0, "order": "C", "filters": None}))
    return str(path)


def gzipped_fits_header(folder, shape):
    """A gzipped FITS file whose header declares float32 `shape` and that
    holds no data."""
    fits = pytest.importorskip("astropy.io.fits")
    cards = [("SIMPLE", True), ("BITPIX", -32), ("NAXIS", len(shape))]
    cards += [(f"NAXIS{i + 1}", n) for i, n in enumerate(reversed(shape))]
    path = folder / "in.fits.gz"
    with gzip.open(path, "wb") as f:
        f.write(fits.Header(cards).tostring().encode("ascii"))
    return str(path)


def sparse_npy(folder, shape):
    x = np.lib.format.open_memmap(str(folder / "in.npy"), mode="w+",
                                  dtype=np.uint16, shape=shape)
    del x  # the file is sparse: nothing written
    return str(folder / "in.npy")


# --- what cannot be planned is refused before it is tried --------------------

# name, source maker, target name, extra arguments, words of the message
UNPLANNABLE = [
    ("zarr-chunks-of-0", lambda f: zarr_declaring(f, [10, 10], [0, 5]),
     "out.npy", [], "in.zarr: chunks [0, 5]"),
    ("zarr-1e10-chunks",
     lambda f: zarr_declaring(f, [100000, 100000], [1, 1]), "out.zarr", [],
     "10000000000 chunks of 1 x 1"),
    ("zarr-chunk-of-8-TB",
     lambda f: zarr_declaring(f, [10**6, 10**6], [10**6, 10**6], "<f8"),
     "out.npy", [], "in.zarr: a chunk of 1000000 x 1000000 float64"),
    ("gzipped-fits-of-4-PB",
     lambda f: gzipped_fits_header(f, (1000, 10**6, 10**6)), "out.npy", [],
     "in.fits.gz: an HDU of 1000 x 1000000 x 1000000 float32 is read whole"),
    ("tiff-page-of-2^31-1-squared",
     lambda f: tiny_tiff(f / "in.tif", 2**31 - 1, 2**31 - 1), "out.npy", [],
     "in.tif: a page of 2147483647 x 2147483647 uint16"),
    ("zarr-chunks-option-too-small",
     lambda f: zarr_declaring(f, [100000, 100000], [1000, 1000]), "out.zarr",
     ["--chunks", "1,1"], "give larger --chunks"),
    ("npy-chunks-option-too-small",
     lambda f: sparse_npy(f, (100000, 100000)), "out.npy",
     ["--chunks", "10,10"], "give larger --chunks"),
]


@pytest.mark.parametrize("case", UNPLANNABLE, ids=lambda c: c[0])
def test_what_cannot_be_planned_is_refused_at_once(tmp_path, case):
    _, make, target, extra, words = case
    source = make(tmp_path)
    before = sorted(os.listdir(tmp_path))
    status, out, err = run_limited([source, tmp_path / target] + extra)
    assert_refused(status, out, err, words)
    assert "smaller --chunks" not in err
    assert sorted(os.listdir(tmp_path)) == before


# --- the plan: storage units read once, long runs written --------------------

def record_reads(monkeypatch, reader_class):
    """The keys each read of `reader_class` was given (not the empty one
    that Dask reads for the array's type)."""
    keys = []
    original = reader_class.__getitem__

    def getitem(self, key):
        if all(len(range(*k.indices(n))) for k, n in zip(key, self.shape)):
            keys.append(key)
        return original(self, key)

    monkeypatch.setattr(reader_class, "__getitem__", getitem)
    return keys


def record_writes(monkeypatch):
    """The sizes of the positioned writes to file outputs."""
    sizes = []
    pwrite = os.pwrite

    def counted(fd, data, position):
        sizes.append(len(data))
        return pwrite(fd, data, position)

    monkeypatch.setattr(os, "pwrite", counted)
    return sizes


def units_read(keys, shape, unit):
    """How often each storage unit was read; each key must hold whole ones."""
    count = collections.Counter()
    for key in keys:
        ranges = []
        for k, n, u in zip(key, shape, unit):
            start, stop, _ = k.indices(n)
            assert start % u == 0 and (stop % u == 0 or stop == n), (key, unit)
            ranges.append(range(start // u, -(-stop // u)))
        count.update(tuple(r[i] for r, i in zip(ranges, index))
                     for index in np.ndindex(*map(len, ranges)))
    return count


def tiled_tiff(folder, x):
    tifffile.imwrite(folder / "in.tif", x, tile=(16, 16),
                     photometric="minisblack")
    return str(folder / "in.tif")


# source maker, storage unit, --chunks or None, target
STORED = [
    (lambda f, x: write(f / "in.zarr", x, chunks=(4, 16, 16)), (4, 16, 16),
     "2,8,8", ".zarr"),
    (lambda f, x: write(f / "in.zarr", x, chunks=(4, 16, 16)), (4, 16, 16),
     "2,8,8", ".npy"),
    (lambda f, x: write(f / "in.zarr", x, chunks=(1, 4, 8)), (1, 4, 8),
     None, ".npy"),
    (lambda f, x: write(f / "in.zarr", x, chunks=(1, 4, 8)), (1, 4, 8),
     "3,5,7", ".zarr"),
    (lambda f, x: write(f / "in.tif", x), (1, 32, 48), "1,8,8", ".tif"),
    (lambda f, x: tiled_tiff(f, x[0]), (32, 48), "16,16", ".npy"),
]


@pytest.mark.parametrize("make, unit, chunks, kind", STORED)
def test_each_storage_unit_is_read_once(tmp_path, run, monkeypatch, make,
                                        unit, chunks, kind):
    x = sample(np.uint16, (8, 32, 48))
    source = make(tmp_path, x)
    x = read(source)
    reader = zarr_format.Source if source.endswith(".zarr") else \
        tiff.Source
    keys = record_reads(monkeypatch, reader)
    writes = record_writes(monkeypatch)
    target = tmp_path / ("out" + kind)
    extra = ["--chunks", chunks] if chunks else []
    assert_converted(*run(source, target, *extra), target, x)
    if kind != ".zarr":  # in whole planes, whatever --chunks says
        assert writes and all(n % np.prod(x.shape[1:]) == 0 for n in writes)
    count = units_read(keys, x.shape, unit)
    assert set(count.values()) == {1}
    assert len(count) == np.prod([-(-n // u) for n, u in zip(x.shape, unit)])
    if chunks is None:  # small storage chunks are read many at a time
        assert len(keys) < len(count)
    if kind == ".zarr":
        want = tuple(n if c == -1 else c for c, n in zip(
            map(int, chunks.split(",")), x.shape)) if chunks else unit
        assert zarr.open_array(str(target)).chunks == want


@pytest.mark.parametrize("layout", ["C", "F", "big-endian"])
@pytest.mark.parametrize("chunks", [None, "3,7,5"])
def test_npy_layouts_read_block_by_block(tmp_path, run, layout, chunks):
    x = sample(np.float64, (7, 30, 41))
    x = np.asfortranarray(x) if layout == "F" else \
        x.astype(">f8") if layout == "big-endian" else x
    source = tmp_path / "in.npy"
    np.save(source, x)
    assert np.load(source).flags.f_contiguous == (layout == "F")
    target = tmp_path / "out.npy"
    extra = ["--chunks", chunks] if chunks else []
    assert_converted(*run(source, target, *extra), target, x)


@pytest.mark.parametrize("kind", [".npy", ".tif"])
def test_npy_to_a_file_reads_whole_trailing_dimensions(tmp_path, run,
                                                       monkeypatch, kind):
    # Blocks of 64 KiB: Dask's automatic chunks would be cubes of that size.
    monkeypatch.setattr(plan, "BLOCK_BYTES", 64 << 10, raising=False)
    x = sample(np.float32, (24, 64, 64))  # 384 KiB
    source = write(tmp_path / "in.npy", x)
    keys = record_reads(monkeypatch, npy.Source)
    target = tmp_path / ("out" + kind)
    with dask.config.set({"array.chunk-size": "64KiB"}):
        assert_converted(*run(source, target), target, x)
    assert len(keys) > 1
    for key in keys:
        assert [k.indices(n)[:2] for k, n in zip(key[1:], x.shape[1:])] == \
            [(0, 64), (0, 64)], key


# --- the structure of TIFF and zarr outputs ----------------------------------

def tiff_rgb_stack(folder):
    x = sample(np.uint16, (5, 64, 80, 3))
    tifffile.imwrite(folder / "in.tif", x, photometric="rgb")
    return folder / "in.tif"


def tiff_planar_rgb(folder):
    x = sample(np.float32, (3, 64, 80))
    tifffile.imwrite(folder / "in.tif", x, photometric="rgb",
                     planarconfig="separate", resolution=(300, 300),
                     resolutionunit="inch")
    return folder / "in.tif"


def tiff_rgba_stack(folder):
    x = sample(np.uint16, (2, 16, 20, 4))
    tifffile.imwrite(folder / "in.tif", x, photometric="rgb",
                     extrasamples=("unassalpha",))
    return folder / "in.tif"


def tiff_miniswhite(folder):
    tifffile.imwrite(folder / "in.tif", sample(np.uint16, (3, 16, 20)),
                     photometric="miniswhite")
    return folder / "in.tif"


def imagej_hyperstack(folder):
    x = sample(np.float32, (2, 3, 4, 16, 20))
    tifffile.imwrite(folder / "in.tif", x, imagej=True, resolution=(2, 2),
                     metadata={"axes": "TZCYX", "spacing": 2.5, "unit": "um",
                               "finterval": 0.5, "min": 0.0, "max": 1.0})
    return folder / "in.tif"


def tiff_structure(path):
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        ij = tif.imagej_metadata or {}
        resolution = [page.tags[t].value if t in page.tags else None
                      for t in ("XResolution", "YResolution",
                                "ResolutionUnit")]
        return dict(shape=tif.series[0].shape, pages=len(tif.pages),
                    photometric=page.photometric,
                    samples=page.samplesperpixel,
                    planar=page.planarconfig, extra=page.extrasamples,
                    axes=tif.series[0].axes if tif.is_imagej else None,
                    imagej={k: ij.get(k) for k in ("spacing", "unit",
                                                   "finterval")},
                    resolution=resolution)


@pytest.mark.parametrize("make", [tiff_rgb_stack, tiff_planar_rgb,
                                  tiff_rgba_stack, tiff_miniswhite,
                                  imagej_hyperstack],
                         ids=lambda f: f.__name__)
def test_a_tiff_keeps_its_structure(tmp_path, run, make):
    source = make(tmp_path)
    target = tmp_path / "out.tif"
    assert_converted(*run(source, target), target, tifffile.imread(source))
    assert tiff_structure(target) == tiff_structure(source)


def tiff_palette(folder):
    tifffile.imwrite(folder / "in.tif", sample(np.uint16, (16, 20)),
                     photometric="palette",
                     colormap=np.zeros((3, 65536), np.uint16))
    return str(folder / "in.tif")


def test_a_tiff_structure_that_cannot_be_kept_is_refused(tmp_path, run):
    source = tiff_palette(tmp_path)
    assert_refused(*run(source, tmp_path / "out.tif"),
                   "out.tif: the source's PALETTE pixels cannot be kept")
    assert os.listdir(tmp_path) == ["in.tif"]
    # as an array it converts
    assert_converted(*run(source, tmp_path / "out.npy"), tmp_path / "out.npy",
                     tifffile.imread(source))


def zarr_with_attributes(folder):
    numcodecs = pytest.importorskip("numcodecs")
    x = sample(np.float32, (6, 20, 24))
    z = zarr.open_array(str(folder / "in.zarr"), mode="w", shape=x.shape,
                        chunks=(2, 10, 12), dtype=x.dtype,
                        compressor=numcodecs.Zlib(level=3),
                        dimension_separator="/")
    z[...] = x
    z.attrs.update({"_ARRAY_DIMENSIONS": ["z", "y", "x"],
                    "pixel_size": [0.5, 0.2, 0.2], "unit": "um"})
    return str(folder / "in.zarr")


@pytest.mark.parametrize("chunks", [None, "3,-1,7"])
def test_zarr_to_zarr_keeps_attributes_compressor_and_separator(
        tmp_path, run, chunks):
    source = zarr_with_attributes(tmp_path)
    target = tmp_path / "out.zarr"
    extra = ["--chunks", chunks] if chunks else []
    assert_converted(*run(source, target, *extra), target, read(source))
    meta = json.loads((target / ".zarray").read_text())
    assert meta["compressor"] == {"id": "zlib", "level": 3}
    assert meta["dimension_separator"] == "/"
    assert meta["chunks"] == ([2, 10, 12] if chunks is None else [3, 20, 7])
    assert os.path.isdir(target / "0" / "0")  # nested chunk keys
    assert json.loads((target / ".zattrs").read_text()) == \
        zarr.open_array(source, mode="r").attrs.asdict()


# --- LZW TIFFs without imagecodecs -------------------------------------------

needs_pillow_lzw = pytest.mark.skipif(
    importlib.util.find_spec("imagecodecs") is not None or
    not features.check("libtiff"),
    reason="imagecodecs present (tifffile reads LZW itself), or Pillow "
           "without libtiff")


def lzw_stack(folder):
    x = sample(np.uint16, (3, 30, 40))
    pages = [Image.fromarray(p) for p in x]
    pages[0].save(folder / "in.tif", compression="tiff_lzw", save_all=True,
                  append_images=pages[1:])
    return str(folder / "in.tif"), x


def lzw_float_page(folder):
    x = sample(np.float32, (30, 40))
    Image.fromarray(x).save(folder / "in.tif", compression="tiff_lzw")
    return str(folder / "in.tif"), x


@needs_pillow_lzw
@pytest.mark.parametrize("make", [lzw_stack, lzw_float_page],
                         ids=lambda f: f.__name__)
@pytest.mark.parametrize("kind", [".npy", ".tif", ".zarr"])
def test_lzw_tiffs_are_read_through_pillow(tmp_path, run, make, kind):
    source, x = make(tmp_path)
    with tifffile.TiffFile(source) as tif:
        assert tif.pages[0].compression == 5  # LZW
    target = tmp_path / ("out" + kind)
    assert_converted(*run(source, target), target, x)


def zlib_tiff(folder, x, **options):
    tifffile.imwrite(folder / "in.tif", x, photometric="minisblack",
                     compression="zlib", **options)
    return str(folder / "in.tif"), x


@needs_pillow_lzw
@pytest.mark.parametrize("make", [
    lambda f: zlib_tiff(f, sample(np.uint16, (40, 50)), tile=(16, 16),
                        predictor=True),
    lambda f: zlib_tiff(f, sample(np.uint16, (3, 20, 30)), byteorder=">",
                        rowsperstrip=7),
    lambda f: zlib_tiff(f, sample(np.float32, (2, 20, 30)), tile=(16, 16))],
    ids=["tiled", "big-endian strips", "float tiles"])
def test_pages_pillow_reads_are_those_tifffile_reads(tmp_path, run,
                                                     monkeypatch, make):
    # Each page goes to Pillow as a file of its own: its tiles or strips,
    # byte order and predictor must come through.
    source, x = make(tmp_path)
    monkeypatch.setattr(tiff, "tifffile_lacks",
                        lambda tifffile, page: "ADOBE_DEFLATE compression")
    target = tmp_path / "out.npy"
    assert_converted(*run(source, target), target, x)


def lzw_rgb48(folder):
    # Uncompressed 16-bit RGB with its Compression tag set to LZW: what
    # neither tifffile without imagecodecs nor Pillow reads as it is.
    path = folder / "in.tif"
    tifffile.imwrite(path, sample(np.uint16, (16, 20, 3)), photometric="rgb")
    with tifffile.TiffFile(path) as tif:
        offset = tif.pages[0].tags["Compression"].valueoffset
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(struct.pack("<H", 5))
    return str(path)


@needs_pillow_lzw
def test_a_tiff_pillow_cannot_read_names_what_to_install(tmp_path, run,
                                                         monkeypatch):
    source = lzw_rgb48(tmp_path)
    assert_refused(*run(source, tmp_path / "out.npy"),
                   "in.tif: LZW compression needs imagecodecs "
                   "(pip install imagecodecs)")
    assert os.listdir(tmp_path) == ["in.tif"]
    # big-endian floats, which Pillow's libtiff gives with their bytes swapped
    source, _ = zlib_tiff(tmp_path, sample(np.float32, (20, 30)),
                          byteorder=">")
    monkeypatch.setattr(tiff, "tifffile_lacks",
                        lambda tifffile, page: "ADOBE_DEFLATE compression")
    assert_refused(*run(source, tmp_path / "out.npy"),
                   "in.tif: ADOBE_DEFLATE compression needs imagecodecs")


# --- 16-bit grey PNGs as a source --------------------------------------------

def pillow_png(path, x):
    Image.fromarray(x).save(path)
    return str(path)


@pytest.mark.parametrize("maker", [lambda p, x: png(p, x, 0), pillow_png],
                         ids=["own encoder", "Pillow"])
@pytest.mark.parametrize("kind", [".npy", ".tif", ".zarr", ".png"])
def test_a_16_bit_grey_png_converts(tmp_path, run, maker, kind):
    x = sample(np.uint16, (30, 40))
    x[0, :4] = [0, 1, 65534, 65535]
    source = maker(tmp_path / "in.png", x)
    target = tmp_path / ("out" + kind)
    assert_converted(*run(source, target), target, x)


RGB8 = sample(np.uint16, (6, 7, 3)).astype(np.uint8)

# name, source maker, words of the message
BAD_PNGS = [
    ("8-bit grey", lambda f: png(f / "in.png", RGB8[..., 0], 0),
     "in.png: dtype uint8 (an 8-bit PNG); want float32, float64, uint16, int16 or float16"),
    ("8-bit RGB", lambda f: pillow_png(f / "in.png", RGB8),
     "in.png: dtype uint8 (an 8-bit PNG); want float32, float64, uint16, int16 or float16"),
    ("16-bit RGB", lambda f: png(f / "in.png", sample(np.uint16, (6, 7, 3)),
                                 2),
     "in.png: a 16-bit RGB PNG; only grey 16-bit PNGs are read"),
    ("16-bit grey and alpha",
     lambda f: png(f / "in.png", sample(np.uint16, (6, 7, 2)), 4),
     "in.png: a 16-bit grey and alpha PNG; only grey 16-bit PNGs are read"),
    ("truncated", lambda f: truncated(png(f / "in.png", RGB8[..., 0], 0), 20),
     "in.png: not a readable PNG"),
]


def truncated(path, size):
    with open(path, "r+b") as f:
        f.truncate(size)
    return path


@pytest.mark.parametrize("case", BAD_PNGS, ids=lambda c: c[0])
def test_other_pngs_are_refused(tmp_path, run, case):
    _, make, words = case
    source = make(tmp_path)
    assert_refused(*run(source, tmp_path / "out.npy"), words)
    assert os.listdir(tmp_path) == ["in.png"]


# --- read errors name the file and the part; arrays inside groups ------------

def zarr_with_a_bad_chunk(folder):
    x = np.arange(40 * 60, dtype=np.uint16).reshape(40, 60)  # compresses
    write(folder / "in.zarr", x, chunks=(20, 30))
    with open(folder / "in.zarr" / "1.0", "r+b") as f:
        f.seek(16)
        f.write(b"\xff" * 8)  # Blosc's block offsets: past the end
    return str(folder / "in.zarr")


def tiff_with_a_bad_page(folder):
    path = folder / "in.tif"
    tifffile.imwrite(path, sample(np.uint16, (4, 16, 20)),
                     photometric="minisblack", compression="zlib")
    with tifffile.TiffFile(path) as tif:
        offset = tif.pages[2].dataoffsets[0]
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(b"\0" * 8)  # not a zlib stream
    return str(path)


@pytest.mark.parametrize("make, words", [
    (zarr_with_a_bad_chunk, "in.zarr: chunk (1, 0): RuntimeError: error "
                            "during blosc decompression"),
    (tiff_with_a_bad_page, "in.tif: page 2: ")], ids=["zarr", "tiff"])
@pytest.mark.parametrize("kind", [".npy", ".zarr"])
def test_a_read_error_names_the_file_and_the_part(tmp_path, run, make, words,
                                                  kind):
    source = make(tmp_path)
    before = sorted(os.listdir(tmp_path))
    assert_refused(*run(source, tmp_path / ("out" + kind)), words)
    assert sorted(os.listdir(tmp_path)) == before


def test_a_read_error_on_a_cluster_names_the_chunk(tmp_path, cluster):
    source = zarr_with_a_bad_chunk(tmp_path)
    done = subprocess.run(COMMAND + [source, str(tmp_path / "out.npy"),
                                     "--scheduler",
                                     cluster[0].scheduler_address],
                          capture_output=True, text=True)
    assert_refused(done.returncode, done.stdout, done.stderr,
                   "in.zarr: chunk (1, 0): RuntimeError")
    assert os.listdir(tmp_path) == ["in.zarr"]


def test_an_array_inside_a_zarr_group_is_a_source(tmp_path, run):
    x = sample(np.float32, (5, 6))
    group = zarr.open_group(str(tmp_path / "grp.zarr"), mode="w")
    group.array("a", x, chunks=(2, 3))
    group.zeros("b", shape=(2,))
    assert_refused(*run(tmp_path / "grp.zarr", tmp_path / "o.npy"),
                   "grp.zarr: a zarr group, not an array; name one of its "
                   f"arrays: {tmp_path}/grp.zarr/a (it holds a, b)")
    target = tmp_path / "out.npy"
    assert_converted(*run(tmp_path / "grp.zarr" / "a", target), target, x)
    np.testing.assert_array_equal(np.load(target), lumbyte.to_uint8(x))
