# SPDX-License-Identifier: Apache-2.0
"""The command's file formats: a registry of plain data, one entry a
format, whose module (lumbyte.formats.<name>) is imported only when the
format is used. An entry names the format's extensions, whether it is read
or written, the optional modules it needs with the Debian package and pip
extra that bring each, and the options of its own that a source takes
(FITS: --hdu). What a format's module defines is in lumbyte.formats.base
and docs/adding-a-format.md."""

import dataclasses
import importlib
import os

from ..errors import Failure


@dataclasses.dataclass(frozen=True)
class Option:
    """An option of a format's sources: --name METAVAR, given to its reader
    as the keyword `name` (a string, or None when not given)."""
    name: str
    metavar: str
    help: str


@dataclasses.dataclass(frozen=True, eq=False)
class Format:
    name: str
    extensions: tuple
    module: str                  # imported on first use
    # Optional modules its reader and writer need -> (Debian package, the
    # wheel's pip extra).
    modules: dict = dataclasses.field(default_factory=dict)
    reads: bool = True           # the module's Source reads it
    writes: bool = False         # the module's Writer writes it
    on_workers: bool = True      # the writer runs where the chunks are made
    options: tuple = ()          # Option, each given to the reader

    def load(self):
        """The format's module."""
        return importlib.import_module(self.module)


CLI = "cli"  # the pip extra of the command and its formats

FORMATS = (
    Format("npy", (".npy",), "lumbyte.formats.npy", writes=True),
    Format("tiff", (".tif", ".tiff"), "lumbyte.formats.tiff",
           {"tifffile": ("python3-tifffile", CLI)}, writes=True),
    Format("zarr", (".zarr",), "lumbyte.formats.zarr",
           {"zarr": ("python3-zarr", CLI)}, writes=True),
    Format("png", (".png",), "lumbyte.formats.png",
           {"PIL.Image": ("python3-pil", CLI)}, writes=True, on_workers=False),
    Format("dicom", (".dcm",), "lumbyte.formats.dicom",
           {"pydicom": ("python3-pydicom", CLI)}),
    Format("fits", (".fits", ".fit", ".fts", ".fits.gz", ".fit.gz",
                    ".fts.gz"), "lumbyte.formats.fits",
           {"astropy": ("python3-astropy", CLI)},
           options=(Option("hdu", "N", "the HDU of a FITS SRC to read: its "
                           "number (0 is the primary), EXTNAME or "
                           "EXTNAME,EXTVER; by default the first image HDU "
                           "with data"),)),
)


def named(path, fmt):
    """Whether `path` ends with one of `fmt`'s extensions (.fits.gz too)."""
    name = os.path.basename(path.rstrip("/" + os.sep)).lower()
    return any(name.endswith(e) and len(name) > len(e)
               for e in fmt.extensions)


def extensions(role):
    """The extensions of the formats that are read ("reads") or written
    ("writes")."""
    return [e for f in FORMATS if getattr(f, role) for e in f.extensions]


def options():
    """Every format's own source options, as {name: (Option, [formats])}."""
    found = {}
    for fmt in FORMATS:
        for option in fmt.options:
            found.setdefault(option.name, (option, []))[1].append(fmt.name)
    return found


def holds(fmt, path):
    """Whether `path` holds `fmt` by its content (the module's sniff)."""
    return fmt.load().sniff(path)


def format_of(path, role):
    """The format that `path` names as read ("reads") or written ("writes"),
    or Failure. A source is known by its extension, or else by what it
    holds (an array folder inside a zarr group has a name of its own)."""
    for f in FORMATS:
        if getattr(f, role) and named(path, f):
            return f
    if role == "reads":
        for f in FORMATS:
            if f.reads and holds(f, path):
                return f
    what = "source" if role == "reads" else "output"
    hint = ""
    if role == "reads" and os.path.isdir(path):
        hint = "; a folder is read as a zarr array (it holds .zarray) or " \
            "a DICOM series (it holds .dcm files, or files without an " \
            "extension that start as DICOM files do)"
    raise Failure(f"{path}: unknown {what} format; want "
                  + ", ".join(extensions(role)) + hint)
