# SPDX-License-Identifier: Apache-2.0
"""TIFF: a file's first series read through tifffile (or Pillow's libtiff
where tifffile lacks the codec), page by page; written in place, keeping
what a grey, RGB or CMYK source's pages say of themselves."""

import contextlib
import importlib
import io
import logging
import re
import struct
import threading
import warnings

import numpy as np

from ..errors import Failure, reading
from ..optional import need
from .base import MappedFileWriter, Reader, check_file, starts_with

# Classic TIFF offsets are 32-bit; leave room for the pages' headers.
BIGTIFF_FROM = 2**32 - 2**25

sniff = starts_with(b"II*\0", b"MM\0*", b"II+\0", b"MM\0+")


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


class Source(Reader):
    """A TIFF's first series, read page by page when its pages tile it;
    through Pillow's libtiff where tifffile lacks the codec (LZW without
    imagecodecs), page by page too."""

    unit = "page"

    def __init__(self, path):
        check_file(path)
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


TIFF_KEPT = {0: "miniswhite", 1: "minisblack", 2: "rgb", 5: "separated"}


class Writer(MappedFileWriter):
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
