# SPDX-License-Identifier: Apache-2.0
"""DICOM sources: one file (single- or multi-frame), or a folder that holds
one series, its slices ordered along the slice normal. Read through
pydicom, which only parses: nothing in a file is run.

Uncompressed pixel data is read here frame by frame from where pydicom
found it, after its declared size is checked against the file's; pixel
data that pydicom decodes (RLE, JPEG) is decoded a file at a time. The
stored values become the modality's physical values (Rescale Slope and
Intercept): whole numbers where slope and intercept are, so that they take
the exact integer window rule, else binary64."""

import collections
import fractions
import math
import os
import struct
import threading

import numpy as np

import lumbyte

from ..errors import Failure, reading
from ..optional import need
from .base import Reader

# pydicom reads elements up to this size; it seeks past larger ones (the
# pixel data among them), so a header that declares a huge element costs
# nothing.
DEFER = 4096
PIXEL_DATA = 0x7FE00010
NATIVE = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"}
DEFLATED = "1.2.840.10008.1.2.1.99"
GREY = ("MONOCHROME1", "MONOCHROME2")
# What decodes a transfer syntax that the installed pydicom cannot.
DECODERS = {"GDCM": "apt-get install python3-gdcm",
            "pylibjpeg": "pip install pylibjpeg with its libjpeg, openjpeg "
                         "or rle plug-in",
            "JPEG-LS": "pip install CharPyLS"}


def is_dicom_file(path):
    if not os.path.isfile(path):
        return False
    with open(path, "rb") as f:
        return f.read(132)[128:] == b"DICM"


def series_files(folder):
    """The files of a series folder that may be DICOM: .dcm, and files
    without an extension (DICOM's own names often have none) that start as
    DICOM files do."""
    names = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        kind = os.path.splitext(name)[1].lower()
        if name.startswith(".") or name == "DICOMDIR" or \
                not os.path.isfile(path):
            continue
        if kind == ".dcm" or (kind == "" and is_dicom_file(path)):
            names.append(path)
    return names


def is_dicom(path):
    if os.path.isdir(path):
        return any(True for _ in series_files(path))
    return is_dicom_file(path)


def has_pixel_tag(path):
    """Whether the bytes of the Pixel Data tag are in the file, in either
    byte order: a parse that did not reach them stopped short."""
    with open(path, "rb") as f:
        data = f.read()
    return b"\xe0\x7f\x10\x00" in data or b"\x7f\xe0\x00\x10" in data


def parsing(path):
    """Names `path` in an error from the header's elements: pydicom turns an
    element's text (IS, DS) into a number only when it is first read."""
    return reading(path, lambda: "its header")


def header(path):
    """The dataset of `path`, its large elements left unread."""
    pydicom = need("pydicom")
    try:
        return pydicom.dcmread(path, defer_size=DEFER)
    except Exception as error:
        raise Failure(f"{path}: not a readable DICOM file "
                      f"({type(error).__name__}: {error})") from None


# Explicit VRs whose length takes 4 bytes (after 2 reserved ones).
LONG_VRS = {b"OB", b"OD", b"OF", b"OL", b"OV", b"OW", b"SQ", b"UC", b"UN",
            b"UR", b"UT", b"SV", b"UV"}
EXPLICIT_LITTLE = b"1.2.840.10008.1.2.1"
HEAD_BYTES = 1 << 16
FIRST_BYTES = 1 << 12  # most slices' elements end before this
TRANSFER_SYNTAX = 0x00020010
# What a series' order and values need of each file (quick_header keeps
# only these): keyword -> (tag, VRs in which quick_header reads it).
NEEDED = {"SeriesInstanceUID": (0x0020000E, ("UI",)),
          "Rows": (0x00280010, ("US",)),
          "Columns": (0x00280011, ("US",)),
          "NumberOfFrames": (0x00280008, ("IS",)),
          "SamplesPerPixel": (0x00280002, ("US",)),
          "PhotometricInterpretation": (0x00280004, ("CS",)),
          "BitsAllocated": (0x00280100, ("US",)),
          "BitsStored": (0x00280101, ("US",)),
          "HighBit": (0x00280102, ("US",)),
          "PixelRepresentation": (0x00280103, ("US",)),
          "RescaleSlope": (0x00281053, ("DS",)),
          "RescaleIntercept": (0x00281052, ("DS",)),
          "WindowCenter": (0x00281050, ("DS",)),
          "WindowWidth": (0x00281051, ("DS",)),
          "VOILUTFunction": (0x00281056, ("CS",)),
          "ImagePositionPatient": (0x00200032, ("DS",)),
          "ImageOrientationPatient": (0x00200037, ("DS",)),
          "InstanceNumber": (0x00200013, ("IS",)),
          "PixelPaddingValue": (0x00280120, ("US", "SS")),
          "PixelPaddingRangeLimit": (0x00280121, ("US", "SS"))}
NUMBERS = frozenset(n for n, (_, vrs) in NEEDED.items()
                    if vrs[0] in ("DS", "IS"))
# Elements the series reads that quick_header leaves to pydicom: the
# sequences, and float pixel data.
SEQUENCES = {"ModalityLUTSequence": 0x00283000,
             "VOILUTSequence": 0x00283010,
             "SharedFunctionalGroupsSequence": 0x52009229,
             "PerFrameFunctionalGroupsSequence": 0x52009230}
FLOAT_PIXELS = (0x7FE00008, 0x7FE00009)
BY_TAG = {tag: (name, vrs) for name, (tag, vrs) in NEEDED.items()}
REFUSED = frozenset(SEQUENCES.values()) | frozenset(FLOAT_PIXELS)
# Where a file's pixel data is, as Unit reads it from pydicom's element.
Pixels = collections.namedtuple("Pixels",
                                "VR length value_tell is_little_endian")


class Header:
    """The elements of NEEDED of one slice, read by quick_header, with
    what Unit and the series read of a pydicom dataset: get() gives them
    as pydicom does (US and SS as int, CS and UI as text without the
    trailing padding), the numbers (DS, IS) as texts() gives them;
    `pixels` where the pixel data is."""

    is_little_endian = True

    def __init__(self, path, syntax, values, pixels):
        self.filename, self.values, self.pixels = path, values, pixels
        self.file_meta = {"TransferSyntaxUID": syntax}

    def get(self, name, default=None):
        return self.values.get(name, default)


def element_value(vr, value):
    """The value of an element of NEEDED as Header keeps it, or None where
    pydicom would read it otherwise than this does (several values, text
    outside ASCII): quick_header then leaves the file to pydicom."""
    if vr in ("US", "SS"):
        return struct.unpack("<H" if vr == "US" else "<h", value)[0] \
            if len(value) == 2 else None
    if not value.isascii() or b"\\" in value and vr not in ("DS", "IS"):
        return None
    text = value.decode("ascii")
    if vr in ("DS", "IS"):
        if not text.rstrip(" \0"):
            return None  # empty: absent, as texts() takes it
        return [w.strip(" \0") for w in text.rstrip(" \0").split("\\")]
    return text.rstrip(" \0")


def quick_header(path):
    """The Header of a series' slice as a plain file (explicit VR little
    endian, native pixel data, no sequence of undefined length) holds it:
    only the elements the series needs (NEEDED), found here up to the pixel
    data without pydicom, whose parser and import cost most of a series'
    opening. None for any other file, and for one that holds an element
    the series reads that this does not (a sequence, float pixel data, a
    value pydicom would read differently): header() reads those."""
    with open(path, "rb") as f:
        data = f.read(FIRST_BYTES)
        if data[128:132] != b"DICM":
            return None
        found = scan(data)
        if found is False and len(data) == FIRST_BYTES:
            found = scan(data + f.read(HEAD_BYTES - FIRST_BYTES))
    return Header(path, *found) if found else None


def scan(data):
    """(transfer syntax, values, Pixels) of quick_header from the first
    bytes of a file, None where the file is not one it reads, False
    where the bytes end before its pixel data."""
    values, syntax, at = {}, None, 132
    while at + 8 <= len(data):
        group, element = struct.unpack_from("<HH", data, at)
        tag = group << 16 | element
        if group != 2 and syntax is None:
            return None
        vr = data[at + 4:at + 6]
        if vr in LONG_VRS:
            if at + 12 > len(data):
                return False
            length, start = struct.unpack_from("<I", data, at + 8)[0], at + 12
        elif vr.isalpha() and vr.isupper():
            length, start = struct.unpack_from("<H", data, at + 6)[0], at + 8
        else:
            return None
        if tag == PIXEL_DATA:
            if length == 0xFFFFFFFF:
                return None  # encapsulated: pydicom's
            return syntax, values, Pixels(vr.decode(), length, start, True)
        if length == 0xFFFFFFFF or tag in REFUSED:
            return None
        if start + length > len(data):
            return False
        if tag == TRANSFER_SYNTAX:
            if data[start:start + length].rstrip(b"\0 ") != EXPLICIT_LITTLE:
                return None
            syntax = EXPLICIT_LITTLE.decode()
        elif tag in BY_TAG:
            name, vrs = BY_TAG[tag]
            value = element_value(vr.decode(), data[start:start + length]) \
                if vr.decode() in vrs else None
            if value is None and length:
                return None
            if value is not None:
                values[name] = value
        at = start + length
    return False


def number(path, ds, name, value, whole=False):
    """A DICOM number (DS, IS: text in the file) as a float or an int."""
    if value is None or value == "":
        return None
    if not isinstance(value, (int, float, str)):
        value = value[0] if len(value) else None  # several: the first
        return number(path, ds, name, value, whole)
    try:
        value = float(value)
        if not math.isfinite(value) or (whole and not value.is_integer()):
            raise ValueError
    except (TypeError, ValueError):
        raise Failure(f"{path}: {name} {value!r} is not a "
                      f"{'whole ' if whole else ''}number") from None
    return int(value) if whole else value


def is_number(name):
    """Whether the element `name` (one of NEEDED) holds numbers as text
    (DS, IS)."""
    return name in NUMBERS


def texts(ds, name):
    """The values of a DS or IS element `name` of `ds` as a list of text,
    from its raw bytes where pydicom has not converted them (its
    conversion of each file's numbers costs more than the rest of its
    header); None where it is absent or empty."""
    if isinstance(ds, Header):
        return ds.get(name)
    pydicom = need("pydicom")
    element = dict.get(ds._dict, NEEDED[name][0])
    if element is None:
        return None
    if isinstance(element, pydicom.dataelem.RawDataElement):
        if not element.value:
            return None
        words = element.value.decode("latin-1").rstrip(" \0").split("\\")
        return [w.strip(" \0") for w in words]
    value = element.value
    if value is None or value == "":
        return None
    several = hasattr(value, "__len__") and not isinstance(value, str)
    return [str(v) for v in (value if several else [value])]


def attribute(ds, name, sequence, frame):
    """`name` of the dataset, or else of the frame's functional groups
    (shared by all frames, or the frame's own): enhanced multi-frame files
    keep their rescale and window there."""
    found = texts(ds, name) if is_number(name) else ds.get(name)
    if found is not None:
        return found
    for groups, index in (("SharedFunctionalGroupsSequence", 0),
                          ("PerFrameFunctionalGroupsSequence", frame)):
        items = ds.get(groups)
        if items is not None and index < len(items):
            inner = items[index].get(sequence)
            if inner is not None and len(inner) and name in inner[0]:
                return inner[0].get(name)
    return None


def grey_samples(path, ds):
    """(bits allocated, bits stored, signed) of plain 8- or 16-bit grey
    samples, or Failure naming what they are."""
    photometric = str(ds.get("PhotometricInterpretation", "")).strip()
    samples = ds.get("SamplesPerPixel", 1)
    if photometric not in GREY or samples != 1:
        what = photometric or "no Photometric Interpretation"
        raise Failure(f"{path}: {what} samples ({samples} per pixel); only "
                      "grey (MONOCHROME1, MONOCHROME2) ones are read")
    allocated, stored = ds.get("BitsAllocated"), ds.get("BitsStored")
    high, signed = ds.get("HighBit"), ds.get("PixelRepresentation", 0)
    if allocated not in (8, 16) or stored is None or \
            not 1 <= stored <= allocated or signed not in (0, 1) or \
            (high is not None and high != stored - 1):
        raise Failure(f"{path}: {allocated} bits allocated, {stored} stored "
                      f"(high bit {high}); only 8- or 16-bit samples, stored "
                      "from bit 0, are read")
    return allocated, stored, bool(signed)


def rescale(path, ds, frame):
    if ds.get("ModalityLUTSequence") is not None:
        raise Failure(f"{path}: a Modality LUT Sequence (a table), which "
                      "lumbyte does not apply")
    slope = number(path, ds, "Rescale Slope", attribute(
        ds, "RescaleSlope", "PixelValueTransformationSequence", frame))
    intercept = number(path, ds, "Rescale Intercept", attribute(
        ds, "RescaleIntercept", "PixelValueTransformationSequence", frame))
    if slope == 0:
        raise Failure(f"{path}: Rescale Slope 0, which would make every "
                      "value the intercept")
    return (1.0 if slope is None else slope,
            0.0 if intercept is None else intercept)


def padding(path, ds):
    """The stored values that are padding (Pixel Padding Value, up to its
    Range Limit), as (least, most), or None."""
    values = []
    for name in ("PixelPaddingValue", "PixelPaddingRangeLimit"):
        value = ds.get(name)
        if isinstance(value, bytes):  # US or SS, unresolved: as stored
            order = "<" if ds.is_little_endian else ">"
            kind = "h" if ds.get("PixelRepresentation", 0) else "H"
            value = struct.unpack(order + kind, value[:2])[0] \
                if len(value) >= 2 else None
        if value is not None and not isinstance(value, int):
            raise Failure(f"{path}: {name} {value!r} is not a whole number")
        values.append(value)
    if values[0] is None:
        return None
    other = values[0] if values[1] is None else values[1]
    return min(values[0], other), max(values[0], other)


def voi(path, ds):
    """The file's first VOI window as (centre, width, function), or None;
    or the text "table" for a VOI LUT Sequence."""
    def seek(name):
        return attribute(ds, name, "FrameVOILUTSequence", 0)

    centre = number(path, ds, "Window Center", seek("WindowCenter"))
    width = number(path, ds, "Window Width", seek("WindowWidth"))
    if centre is None or width is None:
        return "table" if ds.get("VOILUTSequence") is not None else None
    function = str(seek("VOILUTFunction") or "LINEAR").strip().upper()
    return centre, width, function


def window_sides(path, found, integers):
    """The command's window sides of the file's VOI window `found` (see
    voi), min-max when it has none; Failure when it cannot be used."""
    if found is None:
        return [("%", 0.0), ("%", 100.0)]
    if found == "table":
        raise Failure(f"{path}: its window is a VOI LUT Sequence (a table), "
                      "which lumbyte does not apply; give --window")
    centre, width, function = found
    if function == "LINEAR" and width >= 1:
        if width == 1:
            # DICOM's threshold: c - 0.5 and below give 0, the rest 255.
            if not integers:
                raise Failure(f"{path}: its window of width 1 is a "
                              "threshold, which lumbyte applies to whole "
                              "values only; give --window")
            low = math.floor(centre - 0.5)
            return [("=", float(low)), ("=", float(low + 1))]
        return [("=", centre - 0.5 - (width - 1) / 2),
                ("=", centre - 0.5 + (width - 1) / 2)]
    if function == "LINEAR_EXACT" and width > 0:
        return [("=", centre - width / 2), ("=", centre + width / 2)]
    if function in ("LINEAR", "LINEAR_EXACT"):
        raise Failure(f"{path}: its {function} window has width {width:g}; "
                      "give --window")
    raise Failure(f"{path}: its window has VOI LUT Function {function}, "
                  "which lumbyte does not apply; give --window")


def undecodable(path, syntax):
    """Failure for pixel data the installed pydicom cannot decode, naming
    the transfer syntax and what would decode it."""
    handlers = need("pydicom.config").pixel_data_handlers
    missing = [h.HANDLER_NAME for h in handlers
               if h.supports_transfer_syntax(syntax) and not h.is_available()]
    would = "; ".join(f"{n}: {DECODERS.get(n, n)}" for n in missing)
    return Failure(f"{path}: pixel data in {syntax.name} ({syntax}), which "
                   "the installed pydicom cannot decode" +
                   (f"; these would: {would}" if would else ""))


class Unit:
    """One file of the source: where its frames are and how they read."""

    def __init__(self, path, ds):
        self.path = path
        meta = getattr(ds, "file_meta", None)
        syntax = meta.get("TransferSyntaxUID") if meta is not None else None
        if syntax is None:
            raise Failure(f"{path}: no Transfer Syntax UID in its file meta "
                          "information")
        self.syntax = str(syntax)
        self.rows, self.columns = ds.get("Rows"), ds.get("Columns")
        if not (isinstance(self.rows, int) and isinstance(self.columns, int)
                and self.rows > 0 and self.columns > 0):
            raise Failure(f"{path}: no image size (Rows {self.rows}, "
                          f"Columns {self.columns})")
        frames = number(path, ds, "Number of Frames",
                        texts(ds, "NumberOfFrames"), whole=True)
        self.frames = 1 if frames is None else frames
        if self.frames < 1:
            raise Failure(f"{path}: Number of Frames {self.frames}")
        self.bits = grey_samples(path, ds)
        self.photometric = str(ds.get("PhotometricInterpretation")).strip()
        # dict.get: the raw element, without reading a deferred value.
        pixels = ds.pixels if isinstance(ds, Header) else \
            dict.get(ds._dict, PIXEL_DATA)
        if pixels is None:
            if 0x7FE00008 in ds or 0x7FE00009 in ds:
                raise Failure(f"{path}: float pixel data, which is not read")
            last = max(ds._dict, default=None)
            if last is not None and has_pixel_tag(path):
                raise Failure(f"{path}: its elements cannot be read as far "
                              "as the pixel data: a length in them is "
                              "corrupt, or the file is cut short (the last "
                              f"read is ({last >> 16:04X},{last & 0xFFFF:04X}))")
            raise Failure(f"{path}: no pixel data")
        frame_bytes = self.rows * self.columns * self.bits[0] // 8
        self.frame_bytes = frame_bytes
        if syntax == DEFLATED:
            raise Failure(f"{path}: a deflated dataset, which pydicom would "
                          "inflate whole in memory; not read")
        self.native = self.syntax in NATIVE
        if self.native:
            declared = self.frames * frame_bytes
            self.offset = pixels.value_tell
            self.order = "<" if pixels.is_little_endian else ">"
            # Big endian OW holds 16-bit words: 8-bit samples lie in them
            # low byte first, so in the file they come swapped in pairs.
            self.paired = self.order == ">" and pixels.VR == "OW" and \
                self.bits[0] == 8
            held = max(os.path.getsize(path) - self.offset, 0)
            if pixels.length < declared or held < declared:
                raise Failure(f"{path}: {self.frames} frame(s) of "
                              f"{self.rows} x {self.columns} need {declared} "
                              "bytes of pixel data; it holds "
                              f"{min(pixels.length, held)}")
            if pixels.length > held:
                raise Failure(f"{path}: its pixel data element declares "
                              f"{pixels.length} bytes; the file holds {held}")
        else:
            handlers = need("pydicom.config").pixel_data_handlers
            if not any(h.supports_transfer_syntax(syntax) and h.is_available()
                       for h in handlers):
                raise undecodable(path, syntax)
        # One rescale for all frames, unless they have their own: one item
        # a frame, or a frame would silently go without its own.
        per_frame = ds.get("PerFrameFunctionalGroupsSequence")
        if per_frame is not None and len(per_frame) != self.frames:
            raise Failure(f"{path}: {len(per_frame)} items of per-frame "
                          f"functional groups for {self.frames} frame(s)")
        self.rescale = [rescale(path, ds, f) for f in
                        range(self.frames if per_frame is not None else 1)]
        self.padding = padding(path, ds)

    def rescale_of(self, frame):
        return self.rescale[frame if len(self.rescale) > 1 else 0]

    @property
    def raw_dtype(self):
        return np.dtype(f"{self.order}u{self.bits[0] // 8}")

    def reads_with(self, frame, other, at):
        """Whether frame `at` of `other` reads and converts as `frame` of
        this unit does (native samples alike, the same rescale and
        padding), so that the two can be read into one array."""
        return other.native and not other.paired and \
            other.raw_dtype == self.raw_dtype and other.bits == self.bits \
            and (other.rows, other.columns) == (self.rows, self.columns) \
            and other.rescale_of(at) == self.rescale_of(frame) and \
            other.padding == self.padding

    def stored(self, frames, decoded, scratch=None):
        """The stored values of `frames` (a range), as integers; `decoded`
        keeps what pydicom decoded, for the other frames of the read.
        `scratch` (a Scratch) lends the bytes that native pixel data is
        read into: the values then last until its next use."""
        if self.native and self.paired:
            raw = self.paired_samples(frames)
        elif self.native:
            size = len(frames) * self.frame_bytes
            into = scratch.get(size) if scratch is not None else \
                memoryview(np.empty(size, np.uint8))
            read_at(self.path, self.offset + frames.start * self.frame_bytes,
                    size, into)
            raw = np.frombuffer(into, dtype=self.raw_dtype)
            raw = raw.reshape(len(frames), self.rows, self.columns)
        else:
            if self.path not in decoded:
                decoded.clear()
                decoded[self.path] = self.decoded()
            raw = decoded[self.path][frames.start:frames.stop]
        return self.values(raw)

    def values(self, raw):
        """The stored values of raw samples (unsigned, as allocated)."""
        _, stored, signed = self.bits
        if stored == self.bits[0]:  # the common case: no bits to mask
            return raw.view(raw.dtype.str.replace("u", "i")) if signed \
                else raw
        values = raw.astype(np.int32) & ((1 << stored) - 1)
        if signed:  # two's complement in `stored` bits
            values -= (values >> (stored - 1)) << stored
        return values

    def paired_samples(self, frames):
        """The 8-bit samples of `frames`, from big-endian 16-bit words."""
        start = frames.start * self.frame_bytes
        count = len(frames) * self.frame_bytes
        first = start & ~1  # the word it starts in
        words = np.fromfile(self.path, dtype=">u2",
                            count=(start + count - first + 1) // 2,
                            offset=self.offset + first)
        samples = words.astype("<u2").view(np.uint8)[start - first:]
        if samples.size < count:
            raise OSError("the file is shorter than its pixel data")
        return samples[:count].reshape(len(frames), self.rows, self.columns)

    def decoded(self):
        pydicom = need("pydicom")
        ds = pydicom.dcmread(self.path)
        raw = ds.pixel_array
        shape = (self.frames, self.rows, self.columns)
        if raw.size != math.prod(shape) or raw.dtype.kind not in "ui" or \
                raw.dtype.itemsize * 8 != self.bits[0]:
            raise ValueError(f"pydicom decoded {raw.dtype} {raw.shape}, "
                             f"not the {shape} its header declares")
        return raw.reshape(shape).view(f"u{raw.dtype.itemsize}")


class Scratch(threading.local):
    """A buffer of each thread's, reused from one slice to the next: a
    new one each time costs a fresh mapping and its page faults, which
    the threads of a run wait on together."""

    most = 16 << 20  # larger frames: a buffer of their own, let go after

    def get(self, size):
        if size > self.most:
            return memoryview(np.empty(size, np.uint8))
        if getattr(self, "buffer", None) is None or len(self.buffer) < size:
            self.buffer = np.empty(size, np.uint8)
        return memoryview(self.buffer[:size])


def read_at(path, offset, size, into):
    """Fills `into` (a memoryview of `size` bytes) from `path` at
    `offset`; OSError when the file ends before them."""
    fd = os.open(path, os.O_RDONLY)
    try:
        done = 0
        while done < size:
            got = os.preadv(fd, [into[done:]], offset + done)
            if got == 0:
                raise OSError("the file is shorter than its pixel data")
            done += got
    finally:
        os.close(fd)


def stored_range(bits):
    _, stored, signed = bits
    return (-(1 << (stored - 1)), (1 << (stored - 1)) - 1) if signed else \
        (0, (1 << stored) - 1)


def value_type(units):
    """(dtype, offset) of the physical values: value = element + offset.
    Whole slopes and intercepts give whole values: int16 or uint16 where
    their declared range fits, else uint16 from the range's least value
    where it spans no more than 65535, else binary64 (exact integers)."""
    pairs = [r for u in units for r in u.rescale]
    if not all(float(v).is_integer() for pair in pairs for v in pair):
        return np.dtype(np.float64), 0
    least, most = math.inf, -math.inf
    for unit in units:
        low, high = stored_range(unit.bits)
        for slope, intercept in unit.rescale:
            ends = (int(slope) * low + int(intercept),
                    int(slope) * high + int(intercept))
            least, most = min(least, *ends), max(most, *ends)
    if -32768 <= least and most <= 32767:
        return np.dtype(np.int16), 0
    if 0 <= least and most <= 65535:
        return np.dtype(np.uint16), 0
    if most - least <= 65535:
        return np.dtype(np.uint16), least
    return np.dtype(np.float64), 0


def cross(orientation):
    """The slice normal: the cross product of the row and column cosines
    (each term as np.cross forms it, in a fraction of its time)."""
    (a0, a1, a2), (b0, b1, b2) = orientation[:3], orientation[3:]
    return np.array([a1 * b2 - a2 * b1, a2 * b0 - a0 * b2,
                     a0 * b1 - a1 * b0])


def slice_position(unit, ds):
    """Where a slice lies along its normal (None without the attributes),
    then its Instance Number."""
    position, orientation = texts(ds, "ImagePositionPatient"), \
        texts(ds, "ImageOrientationPatient")
    instance = number(unit.path, ds, "Instance Number",
                      texts(ds, "InstanceNumber"), whole=True)
    along = None
    if position is not None and orientation is not None and \
            len(position) == 3 and len(orientation) == 6:
        try:
            along = float(np.dot(cross([float(v) for v in orientation]),
                                 np.array(position, float)))
        except (TypeError, ValueError):
            along = None
        if along is not None and not math.isfinite(along):
            # NaN would sort anywhere: the slices' order would be chance.
            raise Failure(f"{unit.path}: Image Position (Patient) "
                          f"{' '.join(map(str, position))} and its "
                          "Orientation give no place along the slice "
                          f"normal ({along})")
    return along, instance


def orientation(ds):
    found = texts(ds, "ImageOrientationPatient")
    try:
        return None if found is None or len(found) != 6 else \
            np.array([float(v) for v in found])
    except (TypeError, ValueError):
        return None


def check_geometry(folder, slices):
    """Refuses a series whose order along the normal would be a guess: some
    slices placed and others not, two at one place (two acquisitions
    mixed), or slices of differing orientation."""
    name = os.path.basename
    unplaced = [s[1] for s in slices if s[0][0] is None]
    if unplaced and len(unplaced) < len(slices):
        listed = ", ".join(name(p) for p in unplaced[:3]) + \
            (f" and {len(unplaced) - 3} more" if len(unplaced) > 3 else "")
        raise Failure(f"{folder}: {listed} without Image Position (Patient) "
                      "or Orientation, which the other slices have; their "
                      "place in the series is unknown")
    if unplaced:
        return
    first = orientation(slices[0][3])
    others = np.array([orientation(s[3]) for s in slices[1:]]).reshape(-1, 6)
    # np.allclose(other, first) of every other slice, at once.
    differ = np.flatnonzero(~np.isclose(others, first, atol=1e-4).all(1))
    if differ.size:
        path, other = slices[1 + differ[0]][1], others[differ[0]]
        raise Failure(f"{folder}: {name(path)}'s Image Orientation "
                      f"(Patient) {' '.join(f'{v:g}' for v in other)} "
                      f"differs from {name(slices[0][1])}'s "
                      f"{' '.join(f'{v:g}' for v in first)}; give a "
                      "folder of one stack")
    at = {}
    for (along, _), path, _, _ in slices:
        key = round(along, 4)
        if key in at:
            raise Failure(f"{folder}: {name(at[key])} and {name(path)} lie "
                          f"at the same place along the slice normal "
                          f"({along:g}); two acquisitions mixed? give a "
                          "folder of one")
        at[key] = path


def series(folder):
    """The units of a series folder in slice order, and the first slice's
    dataset."""
    paths = series_files(folder)
    if not paths:
        raise Failure(f"{folder}: no DICOM files in this folder (.dcm, or "
                      "files without an extension)")
    found, by_series = [], {}
    for path in paths:
        ds = quick_header(path) or header(path)
        with parsing(path):
            uid = str(ds.get("SeriesInstanceUID", ""))
        by_series.setdefault(uid, []).append(os.path.basename(path))
        found.append((path, ds))
    if len(by_series) > 1:
        listed = "; ".join(
            f"{uid or 'no Series Instance UID'}: {names[0]}" +
            (f" and {len(names) - 1} more" if len(names) > 1 else "")
            for uid, names in by_series.items())
        raise Failure(f"{folder}: files of {len(by_series)} series "
                      f"({listed}); give a folder of one series")
    slices = []
    for path, ds in found:
        with parsing(path):
            unit = Unit(path, ds)
            if unit.frames != 1:
                raise Failure(f"{path}: {unit.frames} frames in a series "
                              "folder; convert a multi-frame file on its own")
            slices.append((slice_position(unit, ds), path, unit, ds))
    first = slices[0][2]
    for _, path, unit, _ in slices[1:]:
        for what, a, b in (("size", (unit.rows, unit.columns),
                            (first.rows, first.columns)),
                           ("samples", unit.bits, first.bits),
                           ("Photometric Interpretation", unit.photometric,
                            first.photometric)):
            if a != b:
                raise Failure(f"{path}: its {what} {a} differs from "
                              f"{first.path}'s {b} in the same series")
    check_geometry(folder, slices)
    # Along the normal where every slice has a position, then by Instance
    # Number, then by name.
    placed = all(s[0][0] is not None for s in slices)
    slices.sort(key=lambda s: ((s[0][0] if placed else 0.0),
                               s[0][1] if s[0][1] is not None else 0, s[1]))
    return [s[2] for s in slices], slices[0][3]


def sniff(path):
    """Whether `path` is a DICOM file, or a folder that holds one."""
    return is_dicom(path)


SCRATCH = Scratch()


class Source(Reader):
    """A DICOM file or series folder, read a frame or a slice at a time (a
    file whose pixel data pydicom decodes: that file at a time). Its window
    is the file's own; `inverted` for MONOCHROME1; `value_offset` see
    value_type."""

    def __init__(self, path):
        need("pydicom", load=False)  # imported for the files that need it
        folder = os.path.isdir(path)
        if not folder and not os.path.isfile(path):
            # A pipe or a device would be read without end.
            raise Failure(f"{path}: not a file or a folder")
        if not os.access(path, os.R_OK):
            raise Failure(f"{path}: not readable")
        with parsing(path):
            if folder:
                self.units, ds = series(path)
                self.unit = "slice"
            else:
                ds = header(path)
                self.units = [Unit(path, ds)]
                self.unit = "frame"
            self.dtype, self.value_offset = value_type(self.units)
            self.voi = voi(path, ds)
        self.path = path
        first = self.units[0]
        frames = sum(u.frames for u in self.units)
        plane = (first.rows, first.columns)
        self.shape = (frames,) + plane if folder or first.frames > 1 \
            else plane
        if first.native or folder:
            self.chunks = (1,) * (self.ndim - 2) + plane
        else:  # decoded a file at a time
            self.chunks, self.unit = self.shape, "file"
        self.inverted = first.photometric == "MONOCHROME1"
        # Pixel Padding: not counted in a data window, and shown as 0.
        self.masked = any(u.padding is not None for u in self.units)

    def window(self):
        return window_sides(self.path, self.voi, self.dtype.kind != "f")

    @property
    def stored_itemsize(self):
        return self.units[0].bits[0] // 8

    def _frames(self):
        """(unit, frame in it) of each frame of the source."""
        return [(u, f) for u in self.units for f in range(u.frames)]

    def __getitem__(self, key):
        return self.frames_of(key, self.dtype, self.physical)

    def frames_of(self, key, dtype, convert):
        """The block `key` of convert(stored values, slope, intercept, out=
        the block's frames), which fills them. A run of frames that read
        and convert alike (native pixel data, one rescale) is read into
        one buffer and converted in one call."""
        key = tuple(slice(*k.indices(n)) for k, n in zip(key, self.shape))
        lengths = [len(range(k.start, k.stop, k.step)) for k in key]
        if 0 in lengths:
            return np.empty(lengths, dtype=dtype)
        lead = range(1) if self.ndim == 2 else range(key[0].start,
                                                     key[0].stop, key[0].step)
        plane = (slice(None),) + key[-2:]
        frames, decoded = self._frames(), {}
        out = np.empty((len(lead),) + tuple(lengths[-2:]), dtype=dtype)
        mask = np.zeros(out.shape, bool) if self.masked else None
        i = 0
        while i < len(lead):
            unit, frame = frames[lead[i]]
            run = [(unit, frame)]
            if unit.native and not unit.paired:
                room = max(1, Scratch.most // unit.frame_bytes)
                while len(run) < room and i + len(run) < len(lead) and \
                        unit.reads_with(frame, *frames[lead[i + len(run)]]):
                    run.append(frames[lead[i + len(run)]])
            with reading(self.path, lambda: self.where(unit, frame)):
                values = self.run_values(run, decoded)[plane]
                done = slice(i, i + len(run))
                convert(values, *unit.rescale_of(frame), out=out[done])
                if unit.padding is not None:
                    least, most = unit.padding
                    mask[done] = (values >= least) & (values <= most)
            i += len(run)
        if mask is not None:
            out = np.ma.MaskedArray(out, mask=mask)
        return out[0] if self.ndim == 2 else out

    def where(self, unit, frame):
        """A frame, as an error names it."""
        return os.path.basename(unit.path) if len(self.units) > 1 \
            else f"frame {frame}"

    def run_values(self, run, decoded):
        """The stored values of the frames of `run`, [(unit, frame)], which
        read alike (see Unit.reads_with) when there are several; they last
        until the thread's next read."""
        unit, frame = run[0]
        if len(run) == 1:
            return unit.stored(range(frame, frame + 1), decoded, SCRATCH)
        size = unit.frame_bytes
        into = SCRATCH.get(len(run) * size)
        for k, (other, at) in enumerate(run):
            with reading(self.path, lambda: self.where(other, at)):
                read_at(other.path, other.offset + at * size, size,
                        into[k * size:(k + 1) * size])
        raw = np.frombuffer(into, dtype=unit.raw_dtype)
        return unit.values(raw.reshape(len(run), unit.rows, unit.columns))

    def windowed(self, low, high):
        # Held as binary64, m x + b is rounded and the window's halves with
        # it: the bytes come from the stored values, exactly. Whole values
        # of slope 1 whose window shifted by the intercept is exact: the
        # stored values through the shifted window, in one pass.
        if self.dtype.kind == "f":
            return Windowed(self, low, high)
        if all(slope == 1 and shifted_exactly((low, high), intercept)
               for u in self.units for slope, intercept in u.rescale):
            return Shifted(self, low, high)
        return None

    def physical(self, values, slope, intercept, out):
        """Fills `out` with the modality's values (m x + b) of stored
        `values`, as value_type() holds them."""
        out[...] = self.physical_values(values, slope, intercept)

    def physical_values(self, values, slope, intercept):
        if self.dtype.kind == "f":
            return values.astype(np.float64) * slope + intercept
        slope, shift = int(slope), int(intercept) - self.value_offset
        if slope == 1 and shift == 0:
            return values
        # Stored values are below 2^16: int32 holds most rescales.
        wide = np.int32 if abs(slope) * 65536 + abs(shift) < 2**31 \
            else np.int64
        whole = values.astype(wide)
        if slope != 1:
            whole *= slope
        whole += shift
        return whole.astype(self.dtype)


def exact_table(slope, intercept, low, high):
    """The bytes of every stored value from -32768 to 65535 (the table's
    index less -32768) through the window (low, high) of the physical
    values slope x + intercept: 255 (m x + b - low) / (high - low) rounded
    half up and clamped, every binary64 taken as the exact number it is."""
    terms = [fractions.Fraction(v) for v in (slope, intercept, low, high)]
    scale = max(t.denominator for t in terms)  # powers of two: one divides
    m, b, lo, hi = (int(t * scale) for t in terms)
    width = hi - lo
    values = np.arange(-32768, 65536).astype(object)
    # floor(N / W + 1/2) = floor((2N + W) / 2W), for either sign of W.
    steps = (2 * 255 * (values * m + (b - lo)) + width) // (2 * width)
    return np.clip(steps, -1, 256).astype(np.int16).clip(0, 255) \
        .astype(np.uint8)


class Windowed(Reader):
    """The bytes of a DICOM source through a window in its physical values,
    exactly (see exact_table), read as the source is."""

    dtype = np.dtype(np.uint8)

    def __init__(self, source, low, high):
        self.source, self.low, self.high = source, low, high
        self.path, self.shape = source.path, source.shape
        self.chunks, self.unit = source.chunks, source.unit
        self._tables = {}

    def __getstate__(self):
        return dict(self.__dict__, _tables={})

    def __getitem__(self, key):
        return self.source.frames_of(key, self.dtype, self.convert)

    def convert(self, values, slope, intercept, out):
        table = self._tables.get((slope, intercept))
        if table is None:
            table = self._tables[slope, intercept] = exact_table(
                slope, intercept, self.low, self.high)
        np.take(table, values.astype(np.int32) + 32768, out=out)


def shifted_exactly(window, intercept):
    """Whether the bounds of `window` less `intercept` are binary64 numbers
    (and so the library's window on the stored values is exact)."""
    return all(fractions.Fraction(b) - fractions.Fraction(intercept) ==
               fractions.Fraction(b - intercept) for b in window)


class Shifted(Windowed):
    """The bytes of a DICOM source of slope 1 through a window in its
    physical values, as the library's exact integer window on the stored
    values, shifted by the intercept (see shifted_exactly)."""

    def convert(self, values, slope, intercept, out):
        if values.dtype.itemsize != 2:  # 8 bits, or fewer than 16 stored
            values = values.astype(np.int16 if values.dtype.kind == "i"
                                   else np.uint16)
        lumbyte.to_uint8(np.ascontiguousarray(values), out=out,
                         window=(self.low - intercept, self.high - intercept))
