# SPDX-License-Identifier: Apache-2.0
"""What every format's module builds on: the reader contract (Reader), the
writer contract (Writer), and opening a source through the registry.

A format's module (see docs/adding-a-format.md) defines:

- sniff(path): whether `path` holds this format by its content;
- Source(path, **options), a Reader, if the format is read; options are
  those its registry entry declares, each a string or None;
- Writer(), a Writer, if the format is written.
"""

import os

import numpy as np

import lumbyte

from .. import formats
from ..errors import Failure, reading, region
from ..optional import need


def supported_names():
    """The source dtypes the library converts, as a list for a message."""
    names = [str(d) for d in lumbyte.dtypes]
    return ", ".join(names[:-1]) + " or " + names[-1]


def check_dtype(path, dtype, what=""):
    """Failure unless the library converts `dtype`."""
    if dtype.newbyteorder("=") not in lumbyte.dtypes:
        raise Failure(f"{path}: dtype {dtype}{what}; want {supported_names()}")


class Reader:
    """A source as the command reads it: a small picklable object that
    opens its file where it runs (on a worker too). Every attribute the
    run reads is declared here with its default.

    Set by every reader: path (as given), shape, dtype (one of the
    library's), and read(key) or __getitem__(key) for a tuple of slices,
    the values of that block as a numpy (or masked) array of `dtype`.
    """

    path = None
    shape = ()
    dtype = None
    # The storage units: what is decoded at once (a block reads whole ones),
    # or None where any block reads as cheaply; and what one is called.
    chunks = None
    unit = "chunk"
    # {format name: what that format's writer keeps of the source}.
    layout = {}
    # The values read are the physical ones less value_offset (so that
    # they fit a 16-bit type and take its exact window rule).
    value_offset = 0
    # Shown inverted (DICOM MONOCHROME1): the window's bytes, 255 less.
    inverted = False
    # read() may give masked arrays: the masked elements give 0 and are
    # not counted in a data window.
    masked = False

    @property
    def ndim(self):
        return len(self.shape)

    @property
    def stored_itemsize(self):
        """The bytes an element takes where it is stored (before it becomes
        `dtype`): what the summary counts as read."""
        return self.dtype.itemsize

    def window(self):
        """The window the format gives its data when the user gives none:
        None (the library's fixed rule), or two sides (kind, value), kind
        "=" (a physical value) or "%" (a percentile of the data). Raises
        Failure when the format has a window the command cannot use."""
        return None

    def windowed(self, low, high):
        """A reader of the bytes of this source through the window (low,
        high) of its physical values, where the format gives them more
        exactly than the library does on `dtype` (DICOM's rescaled values,
        held as binary64); None: the library's window on the values."""
        return None

    def read(self, key):
        raise NotImplementedError

    def __getitem__(self, key):
        with reading(self.path, lambda: region(key)):
            return self.read(key)


class Writer:
    """An output format. long_runs: blocks whole along the trailing
    dimensions are written in long runs. stores_chunks: the output is
    stored in the chunks that the plan sets in `chunks`, and each block
    must hold whole ones."""

    long_runs, stores_chunks, chunks = False, False, None

    def check(self, display, source):
        """Failure, naming `display`, if `source` cannot be written."""

    def prepare(self, result, temporary):
        """Creates the empty output at `temporary` and gives what da.store
        fills, or None to be handed the computed array by finish()."""
        raise NotImplementedError

    def finish(self, temporary, computed):
        """Completes the output once every block is written."""


def starts_with(*magics):
    """A sniff: whether a path is a file that starts with one of `magics`."""
    def sniff(path):
        if not os.path.isfile(path):
            return False
        with open(path, "rb") as f:
            head = f.read(max(map(len, magics)))
        return any(head.startswith(m) for m in magics)
    return sniff


def check_file(path):
    """Failure unless `path` is a readable file (not a pipe or a device,
    which would be read without end)."""
    if not os.path.isfile(path):
        raise Failure(f"{path}: not a file")
    if not os.access(path, os.R_OK):
        raise Failure(f"{path}: not readable")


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


class MappedFileWriter(Writer):
    """A file whose uint8 data lies in one C-order run, written in place:
    create(temporary, shape) makes it and gives a memmap of the data."""

    long_runs = True

    def prepare(self, result, temporary):
        array = self.create(temporary, result.shape)
        offset = array.offset
        del array
        return FileTarget(temporary, offset, result.shape)


def open_source(path, options=None):
    """The format and reader of `path`. `options` ({name: value}, None for
    not given) are the formats' own options; one given to a format that
    does not declare it is refused."""
    fmt = formats.format_of(path, "reads")
    if not os.path.exists(path):
        raise Failure(f"{path}: no such file or folder")
    given = {k: v for k, v in (options or {}).items() if v is not None}
    declared = {o.name for o in fmt.options}
    for name, value in given.items():
        if name not in declared:
            owners = formats.options().get(name, (None, []))[1]
            raise Failure(f"--{name} {value}: only "
                          f"{' and '.join(o.upper() for o in owners)} "
                          f"sources take it; {path} is {fmt.name.upper()}")
    for module in fmt.modules:
        need(module, load=False)  # each reader imports what it uses
    source = fmt.load().Source(path, **given)
    check_dtype(path, source.dtype)
    return fmt, source
