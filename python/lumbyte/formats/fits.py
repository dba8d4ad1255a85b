# SPDX-License-Identifier: Apache-2.0
"""FITS sources: the first image HDU with data, or the one --hdu names,
read through astropy's sections plane by plane, each read on its own with
no mapping of the whole file (a gzipped file, which cannot seek, whole).
astropy only parses the header: nothing is run.

The stored values become physical ones (BZERO + BSCALE x): 16-bit data
stored with BZERO 32768 as uint16 and 8-bit data as uint16 (int16 with
BZERO -128), both taking the exact integer window rule; int16 and float32
as they are; every other scaling, and 32- and 64-bit integers, in
binary64. BLANK pixels are masked (NaN in binary64), so they are not
counted in a window and give 0."""

import gzip
import math
import os
import zlib

import numpy as np

from .. import memory
from ..errors import Failure, reading, region
from ..optional import need
from .base import Reader, check_file

GZIP_MAGIC = b"\x1f\x8b"
INTEGER_BITPIX = {8: "u1", 16: "i2", 32: "i4", 64: "i8"}
BITPIX = {**INTEGER_BITPIX, -32: "f4", -64: "f8"}


def is_gzip(path):
    with open(path, "rb") as f:
        return f.read(2) == GZIP_MAGIC


def sniff(path):
    """Whether `path` is a FITS file, gzipped or not."""
    if not os.path.isfile(path):
        return False
    with open(path, "rb") as f:
        head = f.read(9)
    if head.startswith(GZIP_MAGIC):
        try:
            with gzip.open(path, "rb") as f:
                head = f.read(9)
        except (OSError, EOFError, zlib.error):
            return False
    return head == b"SIMPLE  ="


def open_fits(path):
    # No mapping: a section then reads only its own bytes, and a cube need
    # not fit in the address space that a limit leaves.
    return need("astropy.io.fits").open(
        path, mode="readonly", memmap=False, lazy_load_hdus=True,
        do_not_scale_image_data=True)


def kind_of(hdu):
    """What an HDU holds, for a message; None for an image with data
    (tile-compressed too)."""
    fits = need("astropy.io.fits")
    if isinstance(hdu, fits.GroupsHDU):
        return "random groups"
    if hdu.header.get("SIMPLE") is False:
        return "a primary HDU that declares itself no standard FITS " \
            "(SIMPLE = F)"
    if not isinstance(hdu, (fits.PrimaryHDU, fits.ImageHDU,
                            fits.CompImageHDU)):
        return "a table"
    if not hdu.header.get("NAXIS") or 0 in hdu.shape:
        return "no data"
    return None


def label(hdu):
    """An HDU's EXTNAME,EXTVER, as --hdu takes them."""
    return f"{hdu.name},{hdu.ver}"


def name_of(index, hdu):
    return f"HDU {index}" + (f" ({hdu.name})" if hdu.name else "")


def by_name(path, hdul, wanted):
    """The index of the HDU that --hdu EXTNAME or EXTNAME,EXTVER names;
    Failure for none, or for several of that name without a version."""
    name, _, version = wanted.partition(",")
    name, version = name.strip().upper(), version.strip()
    if version and not version.isdigit():
        raise Failure(f"--hdu {wanted}: want a number, EXTNAME or "
                      "EXTNAME,EXTVER (EXTVER a whole number)")
    found = [i for i, h in enumerate(hdul) if h.name.upper() == name and
             (not version or h.ver == int(version))]
    if not found:
        named = [h for h in hdul if h.name]
        counts = {}
        for h in named:
            counts[h.name] = counts.get(h.name, 0) + 1
        names = ", ".join(label(h) if counts[h.name] > 1 else h.name
                          for h in named)
        raise Failure(f"--hdu {wanted}: {path} has no HDU of that name "
                      f"(it has {names or 'none with a name'})")
    if len(found) > 1:
        listed = ", ".join(f"{label(hdul[i])} (HDU {i})" for i in found)
        raise Failure(f"--hdu {wanted}: {path} has {len(found)} HDUs of "
                      f"that name: {listed}; name one by EXTNAME,EXTVER or "
                      "its number")
    return found[0]


def chosen(path, hdul, wanted):
    """The index of the HDU to read: `wanted` (a number, EXTNAME or
    EXTNAME,EXTVER), or the first image HDU with data."""
    if wanted is None:
        seen = []
        for index, hdu in enumerate(hdul):
            what = kind_of(hdu)
            if what is None:
                return index
            seen.append(f"{name_of(index, hdu)}: {what}")
        raise Failure(f"{path}: no image HDU with data ({'; '.join(seen)})")
    if wanted.strip().isdigit():
        index = int(wanted)
        try:
            hdu = hdul[index]
        except IndexError:
            raise Failure(f"--hdu {wanted}: {path} has HDUs 0 to "
                          f"{len(hdul) - 1}") from None
    else:
        index = by_name(path, hdul, wanted)
        hdu = hdul[index]
    what = kind_of(hdu)
    if what is not None:
        raise Failure(f"--hdu {wanted}: {name_of(index, hdu)} of {path} "
                      f"holds {what}, not an image")
    return index


def gzip_length(path, least):
    """The uncompressed length of a gzipped file, counted up to `least`."""
    length = 0
    try:
        with gzip.open(path, "rb") as f:
            while length < least:
                block = f.read(1 << 20)
                if not block:
                    break
                length += len(block)
    except (OSError, EOFError, zlib.error) as error:
        raise Failure(f"{path}: not a readable gzip file "
                      f"({type(error).__name__}: {error})") from None
    return length


def scaling(path, header):
    values = []
    for name, default in (("BSCALE", 1), ("BZERO", 0)):
        value = header.get(name, default)
        if isinstance(value, bool) or not isinstance(value, (int, float)) \
                or not math.isfinite(value):
            raise Failure(f"{path}: {name} {value!r} is not a number")
        values.append(value)
    return values


def value_type(bitpix, bscale, bzero):
    """The dtype of the physical values, and how they come from the stored
    ones: "as is", "shift" (+ BZERO, whole) or "scale" (in binary64)."""
    if bscale == 1 and (bitpix, bzero) in ((8, 0), (16, 32768)):
        return np.dtype(np.uint16), "shift"
    if bscale == 1 and (bitpix, bzero) == (8, -128):
        return np.dtype(np.int16), "shift"
    if bscale == 1 and bzero == 0 and bitpix in (16, -32, -64):
        return np.dtype(BITPIX[bitpix]), "as is"
    return np.dtype(np.float64), "scale"


class Source(Reader):
    """One image HDU of a FITS file, min to max by default."""

    unit = "plane"

    def __init__(self, path, hdu=None):
        check_file(path)
        need("astropy.io.fits")
        self.path, self.gzipped = path, is_gzip(path)
        try:
            with open_fits(path) as hdul:
                self.index = chosen(path, hdul, hdu)
                found = hdul[self.index]
                header, shape = found.header, tuple(found.shape)
                start = hdul.fileinfo(self.index)["datLoc"]
                self.compressed = isinstance(
                    found, need("astropy.io.fits").CompImageHDU)
        except Failure:
            raise
        except Exception as error:
            raise Failure(f"{path}: not a readable FITS file "
                          f"({type(error).__name__}: {error})") from None
        self.where = name_of(self.index, found)
        bitpix = header.get("BITPIX")
        if bitpix not in BITPIX:
            raise Failure(f"{path}: {self.where}: BITPIX {bitpix!r}")
        stored = np.dtype(">" + BITPIX[bitpix])
        size = math.prod(shape) * stored.itemsize
        if self.compressed:
            held = size  # astropy checks the tiles as it decodes them
        elif self.gzipped:
            # Counted only where it could be read whole: the plan refuses
            # the rest without decoding the file first.
            limit = memory.usable()
            values = value_type(bitpix, *scaling(path, header))[0]
            whole = math.prod(shape) * (stored.itemsize + values.itemsize + 1)
            held = size if limit and whole > limit else \
                gzip_length(path, start + size) - start
        else:
            held = os.path.getsize(path) - start
        if held < size:
            raise Failure(f"{path}: {self.where} declares "
                          f"{' x '.join(map(str, shape))} of BITPIX {bitpix}, "
                          f"{size} bytes, but the file holds {max(held, 0)} "
                          "of them")
        self.bscale, self.bzero = scaling(path, header)
        self.blank = header.get("BLANK") if bitpix in INTEGER_BITPIX else None
        if self.blank is not None and not isinstance(self.blank, int):
            raise Failure(f"{path}: BLANK {self.blank!r} is not an integer")
        self.stored = stored
        self.dtype, self.how = value_type(bitpix, self.bscale, self.bzero)
        self.masked = self.blank is not None and self.dtype.kind != "f"
        self.shape = shape
        if self.gzipped or self.compressed:
            # gzip seeks by decoding from the start, and astropy decodes
            # a tile-compressed HDU whole: read once, whole.
            self.chunks, self.unit = shape, "HDU"
        else:
            self.chunks = (1,) * (self.ndim - 2) + shape[-2:]

    def window(self):
        return [("%", 0.0), ("%", 100.0)]

    @property
    def stored_itemsize(self):
        return self.stored.itemsize

    def __getitem__(self, key):
        with reading(self.path, lambda: f"{self.where} {region(key)}"):
            return self.read(key)

    def read(self, key):
        key = tuple(slice(*k.indices(n)) for k, n in zip(key, self.shape))
        lengths = [len(range(k.start, k.stop, k.step)) for k in key]
        if 0 in lengths:
            raw = np.empty(lengths, dtype=self.stored)
        else:
            with open_fits(self.path) as hdul:
                hdu = hdul[self.index]
                # Read from the file (no mapping): its own array.
                raw = hdu.data[key] if self.compressed else hdu.section[key]
        return self.physical(raw)

    def physical(self, raw):
        if self.how == "as is":
            values = raw.astype(self.dtype)
        elif self.how == "shift":
            values = (raw.astype(np.int32) + int(self.bzero)) \
                .astype(self.dtype)
        else:
            values = raw.astype(np.float64)
            if (self.bscale, self.bzero) != (1, 0):
                values = values * self.bscale + self.bzero
        if self.blank is None:
            return values
        blank = raw == self.blank
        if self.masked:
            return np.ma.MaskedArray(values, mask=blank)
        values[blank] = np.nan
        return values

