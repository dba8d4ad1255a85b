# SPDX-License-Identifier: Apache-2.0
"""The command's file formats, one registry entry each: the extensions, the
reader (a small picklable object that opens the file where it runs), the
writer, and the optional modules they need.

A reader has shape, dtype, ndim, chunks (its storage units: what it decodes
at once, or None where any block reads as cheaply), unit (what one is
called), layout ({format name: what that format keeps of the source's
structure}) and __getitem__ for a tuple of slices, whose errors name the
file and the part. A writer checks the source it is given, creates the empty
output at a temporary path and gives what da.store fills (or None, to be
handed the computed array by finish())."""

import collections.abc
import contextlib
import dataclasses
import importlib
import io
import itertools
import json
import logging
import math
import os
import re
import struct
import threading
import warnings

import numpy as np

import lumbyte

from . import dicom, fits
from .needs import Failure, need
from .readers import Reader, reading, region

# Classic TIFF offsets are 32-bit; leave room for the pages' headers.
BIGTIFF_FROM = 2**32 - 2**25


def supported_names():
    names = [str(d) for d in lumbyte.dtypes]
    return ", ".join(names[:-1]) + " or " + names[-1]


def check_dtype(path, dtype, what=""):
    if dtype.newbyteorder("=") not in lumbyte.dtypes:
        raise Failure(f"{path}: dtype {dtype}{what}; want {supported_names()}")


# --- readers ---------------------------------------------------------------

class NpySource(Reader):
    """An .npy file, its header read here and each block mapped on its own:
    a mapping of the whole file could exceed a limit on address space."""

    def __init__(self, path):
        fmt = np.lib.format
        try:
            with open(path, "rb") as f:
                version = fmt.read_magic(f)
                header = fmt.read_array_header_1_0 if version == (1, 0) \
                    else fmt.read_array_header_2_0
                shape, fortran, dtype = header(f)
                self.offset = f.tell()
        except (ValueError, EOFError, SyntaxError) as error:
            raise Failure(f"{path}: not a readable .npy file ({error})") \
                from None
        if dtype.hasobject:  # never unpickled
            raise Failure(f"{path}: not a readable .npy file (an array of "
                          "objects, whose reading would unpickle them)")
        size = math.prod(shape) * dtype.itemsize
        if os.path.getsize(path) < self.offset + size:
            raise Failure(f"{path}: not a readable .npy file (shorter than "
                          f"the {size} bytes of data its header declares)")
        self.path, self.shape, self.dtype = path, shape, dtype
        self.order, self.ndim = "F" if fortran else "C", len(shape)

    def read(self, key):
        # The slab of whole outermost planes that holds the block.
        key = tuple(slice(*k.indices(n)) for k, n in zip(key, self.shape))
        lengths = [len(range(k.start, k.stop)) for k in key]
        if 0 in lengths:
            return np.empty(lengths, dtype=self.dtype)
        if not self.ndim:
            return np.memmap(self.path, dtype=self.dtype, mode="r",
                             offset=self.offset, shape=(1,)).reshape(())
        outer = 0 if self.order == "C" else self.ndim - 1
        start, stop = key[outer].start, key[outer].stop
        plane = math.prod(self.shape) // self.shape[outer]
        shape = list(self.shape)
        shape[outer] = stop - start
        slab = np.memmap(self.path, dtype=self.dtype, mode="r",
                         offset=self.offset + start * plane *
                         self.dtype.itemsize, shape=tuple(shape),
                         order=self.order)
        key = list(key)
        key[outer] = slice(0, stop - start)
        return slab[tuple(key)]


class _ListHandler(logging.Handler):
    def __init__(self, messages):
        super().__init__(logging.WARNING)
        self.messages = messages

    def emit(self, record):
        # tifffile starts some with the repr of its object: not for users
        self.messages.append(re.sub(r"^<[^>]*>\s*", "", record.getMessage()))


@contextlib.contextmanager
def tifffile_messages(messages):
    """Collects what tifffile logs and warns into `messages`, whatever level
    its logger was given, and shows none of it meanwhile."""
    logger = logging.getLogger("tifffile")
    handler = _ListHandler(messages)
    level, propagate = logger.level, logger.propagate
    logger.setLevel(logging.WARNING)
    logger.propagate = False
    logger.addHandler(handler)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                yield
            finally:
                messages += [str(w.message) for w in caught]
    finally:
        logger.removeHandler(handler)
        logger.setLevel(level)
        logger.propagate = propagate


def tifffile_lacks(tifffile, page):
    """The codec of `page` that tifffile has not, or None."""
    for value, codecs, what in (
            (page.compression, tifffile.TIFF.DECOMPRESSORS, "{} compression"),
            (page.predictor, tifffile.TIFF.UNPREDICTORS, "the {} predictor")):
        try:
            if value != 1:
                codecs[value]
        except KeyError:
            return what.format(value.name)
    return None


# The numpy dtype of the Pillow modes that hold a page's values as they are.
PILLOW_DTYPES = {"I;16": "<u2", "I;16L": "<u2", "I;16B": ">u2", "F": "=f4"}


def pillow_reads(path, index, shape, dtype, byteorder):
    """Whether Pillow's libtiff decodes page `index` as `shape` of `dtype`
    from a file of `byteorder`."""
    if dtype.kind == "f" and byteorder == ">":
        return False  # Pillow 9.4 swaps the bytes of these twice
    try:
        Image = importlib.import_module("PIL.Image")
        if not importlib.import_module("PIL.features").check("libtiff"):
            return False
        with Image.open(path) as image:
            image.seek(index)
            mode, size = image.mode, image.size
    except Exception:
        return False
    return mode in PILLOW_DTYPES and size[::-1] == shape and \
        np.dtype(PILLOW_DTYPES[mode]).newbyteorder("=") == \
        dtype.newbyteorder("=")


# The tags that Pillow's libtiff needs to decode a page, as SHORT (3) or
# LONG (4); the offsets and byte counts of its strips or tiles are written
# anew.
PAGE_TAGS = ((256, 4), (257, 4), (258, 3), (259, 3), (262, 3), (266, 3),
             (277, 3), (278, 4), (284, 3), (317, 3), (322, 4), (323, 4),
             (338, 3), (339, 3))


def page_alone(tif, page):
    """`page` of `tif` as a TIFF file of its own, in memory. Given a file,
    Pillow's libtiff closes its descriptor twice, which by then may be
    another thread's."""
    fh, order = tif.filehandle, tif.byteorder
    segments = []
    for offset, size in zip(page.dataoffsets, page.databytecounts):
        fh.seek(offset)
        segments.append(fh.read(size))
    tags = {}
    for code, kind in PAGE_TAGS:
        if code in page.tags:
            value = page.tags[code].value
            tags[code] = (kind, [int(v) for v in value] if
                          isinstance(value, tuple) else [int(value)])
    where, sizes = (324, 325) if page.is_tiled else (273, 279)
    tags[sizes] = (4, [len(s) for s in segments])
    tags[where] = (4, [0] * len(segments))

    def packed(kind, values):
        return struct.pack(f"{order}{len(values)}{'HI'[kind - 3]}", *values)

    start = 8 + 2 + 12 * len(tags) + 4 + sum(
        len(packed(*t)) for t in tags.values() if len(packed(*t)) > 4)
    positions = np.cumsum([start] + [len(s) for s in segments]).tolist()
    if positions[-1] >= 2**32:
        raise ValueError("a page of more than 4 GiB compressed")
    tags[where] = (4, positions[:-1])
    head = (b"II*\0" if order == "<" else b"MM\0*") + \
        struct.pack(f"{order}IH", 8, len(tags))
    extra, at = b"", 8 + 2 + 12 * len(tags) + 4
    for code in sorted(tags):
        kind, values = tags[code]
        value = packed(kind, values)
        if len(value) > 4:
            value, extra = struct.pack(f"{order}I", at + len(extra)), \
                extra + value
        head += struct.pack(f"{order}HHI", code, kind, len(values)) + \
            value.ljust(4, b"\0")
    return head + struct.pack(f"{order}I", 0) + extra + b"".join(segments)


# What an ImageJ hyperstack keeps; display ranges refer to the source values.
IMAGEJ_KEPT = ("spacing", "unit", "finterval", "fps", "loop", "mode")


def tiff_layout(tif, series):
    page = series.keyframe

    def tag(name):
        found = page.tags.get(name)
        return None if found is None else found.value

    return {"photometric": int(page.photometric),
            "samples": page.samplesperpixel,
            "planarconfig": int(page.planarconfig),
            "extrasamples": tuple(int(e) for e in page.extrasamples),
            "resolution": (tag("XResolution"), tag("YResolution")),
            "resolutionunit": tag("ResolutionUnit"),
            "imagej": dict({k: v for k, v in
                            (tif.imagej_metadata or {}).items()
                            if k in IMAGEJ_KEPT}, axes=series.axes)
            if tif.is_imagej else None}


def file_pages(series):
    """The indices in the file of the pages of `series`: a range, as most
    are, pickles small into every task."""
    pages = [p.index for p in series.pages]
    whole = range(pages[0], pages[0] + len(pages))
    return whole if pages == list(whole) else pages


class TiffSource(Reader):
    """A TIFF's first series, read page by page when its pages tile it;
    through Pillow's libtiff where tifffile lacks the codec (LZW without
    imagecodecs), page by page too."""

    unit = "page"

    def __init__(self, path):
        tifffile = need("tifffile")
        self.path = path
        messages, series, lacks = [], None, None
        try:
            with tifffile_messages(messages), tifffile.TiffFile(path) as tif:
                series = tif.series[0] if tif.series else None
                page_count = len(tif.pages)
                if series is not None and page_count:
                    self.shape, self.dtype = tuple(series.shape), series.dtype
                    page_shape = tuple(series.keyframe.shape)
                    lead = self.shape[:len(self.shape) - len(page_shape)]
                    # Pages load lazily: look at them while the file is open.
                    paged = self.shape[len(lead):] == page_shape and \
                        int(np.prod(lead)) == len(series.pages) and \
                        None not in series.pages
                    lacks = tifffile_lacks(tifffile, series.keyframe)
                    byteorder = tif.byteorder
                    self.pillow_pages = file_pages(series) \
                        if lacks and paged else None
                    self.layout = {"tiff": tiff_layout(tif, series)}
        except Failure:
            raise
        except Exception as error:
            raise Failure(f"{path}: not a readable TIFF file ({error})") \
                from None
        if series is None or page_count == 0 or 0 in self.shape:
            why = f" ({messages[0]})" if messages else ""
            raise Failure(f"{path}: no image in this TIFF file{why}")
        if lacks and not (paged and pillow_reads(
                path, self.pillow_pages[0], page_shape, self.dtype,
                byteorder)):
            raise Failure(f"{path}: {lacks} needs imagecodecs (pip install "
                          "imagecodecs); Pillow does not read these pages "
                          "as they are")
        if paged:
            self.lead, self.chunks = lead, (1,) * len(lead) + page_shape
        else:
            self.lead, self.chunks, self.unit = None, self.shape, "image"
        self.ndim = len(self.shape)
        self._local = None

    def __getstate__(self):
        return dict(self.__dict__, _local=None)

    def _open(self):
        # One open file per thread: reads share a file position.
        if self._local is None:
            self._local = threading.local()
        local = self._local
        if getattr(local, "tif", None) is None:
            local.tif = need("tifffile").TiffFile(self.path)
        return local.tif

    def _page(self, index):
        if self.pillow_pages:
            tif = self._open()
            page = tif.pages[self.pillow_pages[index]]
            with need("PIL.Image").open(io.BytesIO(page_alone(tif, page))) \
                    as image:
                return np.asarray(image)
        return self._open().series[0].pages[index].asarray()

    def __getitem__(self, key):
        if self.lead is None:
            with reading(self.path, lambda: "image"):
                return self._open().series[0].asarray()[key]
        key = key + (slice(None),) * (self.ndim - len(key))
        lead_key, page_key = key[:len(self.lead)], key[len(self.lead):]
        ranges = [range(*k.indices(n)) for k, n in zip(lead_key, self.lead)]
        out = np.empty(tuple(len(r) for r in ranges) +
                       tuple(len(range(*k.indices(n))) for k, n in
                             zip(page_key, self.shape[len(self.lead):])),
                       dtype=self.dtype)
        for index in np.ndindex(*out.shape[:len(self.lead)]):
            page = np.ravel_multi_index(
                tuple(r[i] for r, i in zip(ranges, index)), self.lead) \
                if self.lead else 0
            with reading(self.path, lambda: f"page {page}"):
                out[index] = self._page(page)[page_key]
        return out


def is_size(value, least):
    return isinstance(value, int) and not isinstance(value, bool) and \
        value >= least


def zarr_metadata(path):
    """The .zarray of a zarr array folder, checked before zarr reads it:
    zarr decodes an object array's fill value (and its chunks) with pickle,
    and divides by the chunk sizes."""
    if not os.path.isdir(path):
        raise Failure(f"{path}: not a zarr array folder")
    meta_path = os.path.join(path, ".zarray")
    if not os.path.isfile(meta_path):
        if os.path.isfile(os.path.join(path, ".zgroup")):
            arrays = sorted(n for n in os.listdir(path)
                            if is_zarr_array(os.path.join(path, n)))
            listed = ", ".join(arrays[:5])
            raise Failure(f"{path}: a zarr group, not an array; " + (
                f"name one of its arrays: {os.path.join(path, arrays[0])} "
                f"(it holds {listed}{', ...' if len(arrays) > 5 else ''})"
                if arrays else "it holds no array"))
        raise Failure(f"{path}: not a zarr array (no .zarray)")
    try:
        with open(meta_path, "rb") as f:
            meta = json.loads(f.read().decode("utf-8"))
        dtype = meta["dtype"]
        if not isinstance(dtype, str):
            raise Failure(f"{path}: dtype {dtype!r}; want "
                          f"{supported_names()}")
        dtype = np.dtype(dtype)
        shape, chunks = meta["shape"], meta["chunks"]
    except Failure:
        raise
    except (ValueError, TypeError, KeyError, UnicodeDecodeError) as error:
        raise Failure(f"{path}: unreadable zarr metadata ({error})") \
            from None
    check_dtype(path, dtype)
    if not (isinstance(shape, list) and all(is_size(n, 0) for n in shape)):
        raise Failure(f"{path}: shape {shape!r} in .zarray: want a size "
                      "for each dimension")
    if not (isinstance(chunks, list) and len(chunks) == len(shape) and
            all(is_size(c, 1) or c == -1 for c in chunks)):
        raise Failure(f"{path}: chunks {chunks!r} in .zarray: want a "
                      f"positive size for each of its {len(shape)} "
                      "dimensions")
    codecs = [meta.get("compressor")] + list(meta.get("filters") or [])
    if any(isinstance(c, dict) and c.get("id") == "pickle" for c in codecs):
        raise Failure(f"{path}: uses the pickle codec; refused, as "
                      "decoding it could run code")
    return meta


class ZarrSource(Reader):
    def __init__(self, path):
        meta = zarr_metadata(path)
        zarr = need("zarr")
        try:
            self.array = zarr.open_array(zarr.DirectoryStore(path), mode="r")
            attributes = self.array.attrs.asdict()
        except Exception as error:
            raise Failure(f"{path}: not a readable zarr array ({error})") \
                from None
        self.path, self.shape, self.dtype = path, self.array.shape, \
            self.array.dtype
        self.ndim, self.chunks = self.array.ndim, self.array.chunks
        compressor = self.array.compressor
        self.layout = {"zarr": {
            "attributes": attributes,
            "compressor": compressor.get_config() if compressor else None,
            "dimension_separator": meta.get("dimension_separator") or "."}}

    def __getitem__(self, key):
        with reading(self.path, lambda: self._failing_chunk(key)):
            return self.array[key]

    def _failing_chunk(self, key):
        # zarr's error does not say which chunk: read them one by one.
        ranges = [range(start // c, -(-stop // c)) for (start, stop, _), c in
                  zip((k.indices(n) for k, n in zip(key, self.shape)),
                      self.chunks)]
        for index in itertools.product(*ranges):
            try:
                self.array[tuple(slice(i * c, (i + 1) * c)
                                 for i, c in zip(index, self.chunks))]
            except Exception:
                return f"chunk {index}"
        return region(key)


PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
PNG_COLOURS = {0: "grey", 2: "RGB", 3: "palette", 4: "grey and alpha",
               6: "RGBA"}


class PngSource(Reader):
    """A 16-bit grey PNG, decoded whole by Pillow. Its header is read here
    first: Pillow reads 16-bit colour at 8 bits."""

    unit = "image"

    def __init__(self, path):
        with open(path, "rb") as f:
            head = f.read(33)
        if len(head) < 33 or not head.startswith(PNG_MAGIC) or \
                head[12:16] != b"IHDR":
            raise Failure(f"{path}: not a readable PNG (no PNG header)")
        width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
        if depth <= 8:
            check_dtype(path, np.dtype(np.uint8),
                        f" ({'an' if depth == 8 else 'a'} {depth}-bit PNG)")
        if colour != 0:
            raise Failure(f"{path}: a 16-bit "
                          f"{PNG_COLOURS.get(colour, f'colour type {colour}')}"
                          " PNG; only grey 16-bit PNGs are read")
        Image = need("PIL.Image")
        try:
            with Image.open(path) as image:
                mode, size = image.mode, image.size
        except Exception as error:
            raise Failure(f"{path}: not a readable PNG ({error})") from None
        if mode not in ("I", "I;16", "I;16B") or size != (width, height):
            raise Failure(f"{path}: not a readable PNG (Pillow reads it as "
                          f"{mode}, {size[0]} x {size[1]})")
        self.path, self.shape, self.ndim = path, (height, width), 2
        self.dtype, self.chunks = np.dtype(np.uint16), self.shape

    def read(self, key):
        with need("PIL.Image").open(self.path) as image:
            return np.asarray(image).astype(np.uint16)[key]  # "I" is int32


def open_file(reader):
    """A reader for a format stored in one file: checks the path first."""
    def open_(path, **options):
        if not os.path.isfile(path):
            raise Failure(f"{path}: not a file")
        if not os.access(path, os.R_OK):
            raise Failure(f"{path}: not readable")
        return reader(path, **options)
    return open_


# --- writers -----------------------------------------------------------------

class FileTarget:
    """Writes blocks into an existing file at `offset`, as a C-order uint8
    array of `shape`, with positioned writes: no shared mapping, so workers
    on other hosts do not overwrite each other's pages. Never creates the
    file, so a late write after an abort cannot bring it back."""

    def __init__(self, path, offset, shape):
        self.path, self.offset, self.shape = path, offset, tuple(shape)

    def __setitem__(self, key, value):
        value = np.ascontiguousarray(value, dtype=np.uint8)
        if not value.size:
            return
        starts = [k.indices(n)[0] for k, n in zip(key, self.shape)]
        # Dimensions from `whole` on are covered whole, so each index of the
        # dimensions before `whole - 1` starts one contiguous run.
        whole = len(self.shape)
        while whole > 0 and value.shape[whole - 1] == self.shape[whole - 1]:
            whole -= 1
        outer = max(whole - 1, 0)
        runs = value.reshape((-1, int(np.prod(value.shape[outer:]))))
        # The file offset of each run's first element, all at once.
        grid = np.indices(value.shape[:outer]).reshape(outer, -1) \
            if outer else np.zeros((0, 1), dtype=np.intp)
        first = [grid[d] + starts[d] for d in range(outer)] + \
            [np.full(len(runs), starts[d]) for d in range(outer, len(starts))]
        positions = self.offset + (np.ravel_multi_index(first, self.shape)
                                   if self.shape else np.zeros(1, np.intp))
        fd = os.open(self.path, os.O_WRONLY)  # no O_CREAT, see above
        try:
            for run, position in zip(runs, positions.tolist()):
                data = memoryview(run)
                while data:
                    written = os.pwrite(fd, data, position)
                    data, position = data[written:], position + written
        finally:
            os.close(fd)


class GuardedStore(collections.abc.MutableMapping):
    """A zarr DirectoryStore that refuses writes once its folder is gone, so
    that a chunk still in flight after an abort cannot recreate the removed
    temporary. Pickles as its path."""

    def __init__(self, path):
        self.path, self._store = path, None

    def __getstate__(self):
        return {"path": self.path, "_store": None}

    @property
    def store(self):
        if self._store is None:
            self._store = need("zarr").DirectoryStore(self.path)
        return self._store

    def __setitem__(self, key, value):
        if not os.path.isdir(self.path):
            raise OSError(f"{self.path}: output removed")
        self.store[key] = value

    def __getitem__(self, key):
        return self.store[key]

    def __delitem__(self, key):
        del self.store[key]

    def __iter__(self):
        return iter(self.store)

    def __len__(self):
        return len(self.store)


def remove_partial_chunks(folder):
    # zarr writes a chunk to ".name.<hex>.partial" and renames it; a worker
    # killed in between leaves one, which the recomputed chunk does not.
    for root, _, files in os.walk(folder):
        for name in files:
            if name.startswith(".") and name.endswith(".partial"):
                with_path = os.path.join(root, name)
                if os.path.isfile(with_path):
                    os.unlink(with_path)


class Writer:
    # long_runs: blocks whole along the trailing dimensions are written in
    # long runs. stores_chunks: the output is stored in the chunks that the
    # plan sets in `chunks`, and each block must hold whole ones.
    long_runs, stores_chunks, chunks = False, False, None

    def check(self, display, source):
        pass

    def finish(self, temporary, computed):
        pass


class ZarrWriter(Writer):
    """Keeps a zarr source's attributes, compressor and chunk key
    separator; its filters are for the source's dtype, so not them."""

    stores_chunks = True

    def check(self, display, source):
        self.kept = source.layout.get("zarr") or {}

    def prepare(self, result, temporary):
        zarr = need("zarr")
        options = {}
        if "compressor" in self.kept:
            import numcodecs  # zarr's own codecs
            config = self.kept["compressor"]
            options["compressor"] = numcodecs.get_codec(config) \
                if config else None
            options["dimension_separator"] = \
                self.kept["dimension_separator"]
        chunks = self.chunks or tuple(max(c[0], 1) if c else 1
                                      for c in result.chunks)
        os.mkdir(temporary)
        array = zarr.open_array(GuardedStore(temporary), mode="w-",
                                shape=result.shape, chunks=chunks,
                                dtype=np.uint8, **options)
        if self.kept.get("attributes"):
            array.attrs.put(self.kept["attributes"])
        return array

    def finish(self, temporary, computed):
        remove_partial_chunks(temporary)


class _MappedFileWriter(Writer):
    """A file whose uint8 data lies in one C-order run: written in place."""
    long_runs = True

    def prepare(self, result, temporary):
        array = self.create(temporary, result.shape)
        offset = array.offset
        del array
        return FileTarget(temporary, offset, result.shape)


class NpyWriter(_MappedFileWriter):
    def create(self, temporary, shape):
        return np.lib.format.open_memmap(temporary, mode="w+",
                                         dtype=np.uint8, shape=shape)


# Photometric interpretations whose meaning survives the conversion: grey,
# RGB and CMYK. A palette's indices, YCbCr or CIELab values would not.
TIFF_KEPT = {0: "miniswhite", 1: "minisblack", 2: "rgb", 5: "separated"}


class TiffWriter(_MappedFileWriter):
    """Keeps a TIFF source's samples per pixel, planar configuration, extra
    samples, resolution and ImageJ axes; otherwise height x width x 3 or 4
    is an RGB(A) page and the rest grey pages."""

    def check(self, display, source):
        shape = source.shape
        if len(shape) < 2 or 0 in shape:
            raise Failure(f"{display}: a TIFF needs an image of at least "
                          f"height x width; the source is {shape}")
        kept = source.layout.get("tiff")
        self.options = None
        if kept is None:
            return
        photometric = kept["photometric"]
        if photometric not in TIFF_KEPT:
            name = need("tifffile").PHOTOMETRIC(photometric).name
            raise Failure(f"{display}: the source's {name} pixels cannot be "
                          "kept in a TIFF of uint8 (grey, RGB and CMYK can); "
                          "an .npy or .zarr DST takes their values")
        options = {"photometric": TIFF_KEPT[photometric]}
        if kept["samples"] > 1:
            options.update(planarconfig=kept["planarconfig"],
                           extrasamples=kept["extrasamples"])
        if None not in kept["resolution"]:
            options.update(resolution=kept["resolution"],
                           resolutionunit=kept["resolutionunit"])
        if kept["imagej"]:
            metadata = dict(kept["imagej"])
            options.update(imagej=True, metadata=metadata)
        self.options = options

    def create(self, temporary, shape):
        options = self.options
        if options is None:
            rgb = len(shape) == 3 and shape[2] in (3, 4)
            options = {"photometric": "rgb" if rgb else "minisblack"}
        return need("tifffile").memmap(
            temporary, shape=shape, dtype=np.uint8,
            bigtiff=int(np.prod(shape)) >= BIGTIFF_FROM, **options)


class PngWriter(Writer):
    """Made in memory from the whole computed image."""

    def check(self, display, source):
        shape = source.shape
        if not ((len(shape) == 2 or (len(shape) == 3 and shape[2] in (3, 4)))
                and 0 not in shape):
            raise Failure(f"{display}: a PNG needs height x width, or "
                          f"height x width x 3 or 4; the source is {shape}")

    def prepare(self, result, temporary):
        return None

    def finish(self, temporary, computed):
        Image = need("PIL.Image")
        Image.fromarray(np.asarray(computed)).save(temporary, format="PNG")


# --- the registry --------------------------------------------------------------

def starts_with(*magics):
    """Whether a path is a file that starts with one of `magics`."""
    def test(path):
        if not os.path.isfile(path):
            return False
        with open(path, "rb") as f:
            head = f.read(max(map(len, magics)))
        return any(head.startswith(m) for m in magics)
    return test


def is_zarr_array(path):
    return os.path.isdir(path) and not os.path.islink(path) and \
        os.path.isfile(os.path.join(path, ".zarray"))


@dataclasses.dataclass(frozen=True, eq=False)
class Format:
    name: str
    extensions: tuple
    # The optional modules its reader and writer need -> (Debian package,
    # the wheel's pip extra).
    modules: dict = dataclasses.field(default_factory=dict)
    reader: object = None     # path -> reader; None: not a source
    writer: object = None     # writer class; None: not a target
    on_workers: bool = True   # the writer runs where the chunks are made
    is_one: object = None     # path -> whether it holds this format


FORMATS = (
    Format("npy", (".npy",), reader=open_file(NpySource), writer=NpyWriter,
           is_one=starts_with(b"\x93NUMPY")),
    Format("tiff", (".tif", ".tiff"),
           {"tifffile": ("python3-tifffile", "cli")},
           reader=open_file(TiffSource), writer=TiffWriter,
           is_one=starts_with(b"II*\0", b"MM\0*", b"II+\0", b"MM\0+")),
    Format("zarr", (".zarr",), {"zarr": ("python3-zarr", "cli")},
           reader=ZarrSource, writer=ZarrWriter, is_one=is_zarr_array),
    Format("png", (".png",), {"PIL.Image": ("python3-pil", "cli")},
           reader=open_file(PngSource), writer=PngWriter, on_workers=False,
           is_one=starts_with(PNG_MAGIC)),
    Format("dicom", (".dcm",), {"pydicom": ("python3-pydicom", "cli")},
           reader=dicom.DicomSource, is_one=dicom.is_dicom),
    Format("fits", (".fits", ".fit", ".fts", ".fits.gz", ".fit.gz",
                    ".fts.gz"), {"astropy": ("python3-astropy", "cli")},
           reader=open_file(fits.FitsSource), is_one=fits.is_fits),
)


def named(path, fmt):
    """Whether `path` ends with one of `fmt`'s extensions (.fits.gz too)."""
    name = os.path.basename(path.rstrip("/" + os.sep)).lower()
    return any(name.endswith(e) and len(name) > len(e)
               for e in fmt.extensions)


def extensions(role):
    return [e for f in FORMATS if getattr(f, role) for e in f.extensions]


def format_of(path, role):
    """The format that `path` names as a "reader" or "writer", or Failure.
    A source is known by its extension, or else by what it holds (an array
    folder inside a zarr group has a name of its own)."""
    for f in FORMATS:
        if getattr(f, role) and named(path, f):
            return f
    if role == "reader":
        for f in FORMATS:
            if f.reader and f.is_one(path):
                return f
    what = "source" if role == "reader" else "output"
    raise Failure(f"{path}: unknown {what} format; want "
                  + ", ".join(extensions(role)))


def open_source(path, hdu=None):
    """The format and reader of `path`; `hdu` names a FITS file's HDU."""
    fmt = format_of(path, "reader")
    if not os.path.exists(path):
        raise Failure(f"{path}: no such file or folder")
    if hdu is not None and fmt.name != "fits":
        raise Failure(f"--hdu {hdu}: only FITS sources have HDUs")
    for module in fmt.modules:
        need(module)
    source = fmt.reader(path, **({} if hdu is None else {"hdu": hdu}))
    check_dtype(path, source.dtype)
    return fmt, source
