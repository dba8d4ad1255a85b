# SPDX-License-Identifier: Apache-2.0
"""One conversion from a source file to a target file through Dask: the
job (what to convert, checked before anything is written), the graph that
stores each block, and the run that ends in the commit."""

import collections
import contextlib
import operator
import os
import time
import uuid

import numpy as np

import lumbyte

from . import colour, formats, intensity, plan
from .commit import commit, refuse_overlap, refuse_unreplaceable, remove, \
    temporary_sibling
from .errors import Failure
from .formats.base import open_source
from .optional import need


class Job:
    """What to convert and how: checked before anything is written.
    `options` are the formats' own source options ({name: value or None}).
    `notes` collects what the command says on stderr of the run."""

    def __init__(self, source, target, chunks=None, overwrite=False,
                 window=None, options=None, stretch=None, colormap=None):
        self.source_name, self.target_name = source, target
        self.stretch = parse_stretch(stretch)
        self.source_path = os.path.abspath(source)
        self.target_path = os.path.abspath(target)
        self.temporary = temporary_sibling(self.target_path, "tmp")
        self.target_format = formats.format_of(target, "writes")
        self.writer = self.target_format.load().Writer()
        self.overwrite = overwrite
        self.notes = []
        refuse_overlap(self.source_path, self.target_path, target)
        if os.path.lexists(self.target_path):
            if not overwrite:
                raise Failure(f"{target}: exists; give --overwrite to "
                              "replace it")
            self.replaceable(self.target_path)
        folder = os.path.dirname(self.target_path)
        if not os.path.isdir(folder):
            raise Failure(f"{target}: folder {folder} does not exist")
        need("dask.array")
        self.source_format, self.source = open_source(self.source_path,
                                                      options)
        self.colours = None
        if colormap is None:
            self.writer.check(target, self.source)
        else:
            self.colours = colour.command_colours(
                colormap, self.target_format, self.writer, target,
                self.source)
        for module in self.target_format.modules:
            need(module)
        self.chunks = plan.Chunks(self.source, self.writer, chunks)
        self.window_text = window
        # Sides given, or those the format gives (DICOM, FITS), or None.
        self.sides = parse_window(window) if window is not None \
            else self.source.window()
        # What the workers import: what reads and writes the chunks.
        self.modules = ["lumbyte", "numpy", "dask"]
        for fmt in (self.source_format, self.target_format):
            if fmt is self.source_format or fmt.on_workers:
                self.modules += [m for m in fmt.modules
                                 if m not in self.modules]

    def replaceable(self, path):
        refuse_unreplaceable(path, self.target_format, self.target_name)

    def read(self, reader=None):
        """The source's values (or those of `reader`, another view of it)
        as a Dask array of the planned blocks."""
        # inline_array: each task holds the reader, rather than all of them
        # a key that a lost worker can take with it (distributed 2022.12
        # then waits for it forever).
        return need("dask.array").from_array(
            reader or self.source, chunks=self.chunks.read, lock=False,
            asarray=False,
            fancy=False, inline_array=True,
            name="lumbyte-read-" + uuid.uuid4().hex)

    def window(self, scheduler):
        """The Window of this run (None: the fixed rule), its sides taken
        from the data worked out; Failure for one the library refuses."""
        if self.sides is None:
            return None
        offset = self.source.value_offset
        try:
            bounds = intensity.physical_bounds(
                self.sides, self.read(), offset,
                **scheduler.compute_keywords())
            if intensity.from_data(self.sides) and \
                    (bounds is None or bounds[0] == bounds[1]):
                return self.degenerate(bounds)
            lumbyte._checked_window(bounds, self.source.dtype,
                                    self.stretch is not None)
        except ValueError as error:
            given = f"--window {self.window_text}" if self.window_text \
                else f"{self.source_name}: its window"
            raise Failure(f"{given}: "
                          f"{str(error).split(': ', 1)[-1]}") from None
        return Window(bounds, offset)

    def degenerate(self, bounds):
        if bounds is None:
            self.notes.append(f"{self.source_name}: its data window is "
                              "empty (no element counts: all are masked, "
                              "NaN or infinite); every element gives 0")
            return Window(None, self.source.value_offset)
        level = bounds[0]
        self.notes.append(f"{self.source_name}: its data window is empty "
                          f"(both sides are {number(level)}); values up to "
                          "it give 0, those above 255")
        return Window((level, level), self.source.value_offset)

    def result(self, window=None):
        """The converted Dask array, as the writer stores it: bytes, or
        with --colormap RGBA pixels."""
        # A source's own exact window has no curve after it.
        exact = window and window.proper and self.stretch is None and \
            self.source.windowed(*window.shown)
        if self.colours is not None and not exact and self.stretch is None \
                and not (window is not None and self.source.inverted) and \
                (window is None or window.direct is not None):
            # Samples to colours in the library's one pass.
            values = self.read()
            bounds = None if window is None else window.direct
            return colour.command_result(lumbyte, values, bounds,
                                         self.colours, self.chunks)
        if exact:
            converted = self.read(exact)
        elif window is None:
            converted = lumbyte.to_uint8(self.read(), stretch=self.stretch)
        else:
            converted = window.convert(self.read(), self.stretch)
        if window is not None and self.source.inverted:
            # The presentation's inversion, after the window: DICOM's order.
            converted = converted.map_blocks(inverted, dtype=np.uint8)
        if self.colours is not None:  # the bytes, then their colours
            return colour.command_painted(converted, self.colours,
                                          self.chunks)
        if self.source.masked:  # FITS BLANK, DICOM padding: 0
            converted = converted.map_blocks(
                np.ma.filled, 0, dtype=np.uint8,
                meta=np.empty((0,) * converted.ndim, np.uint8))
        return self.chunks.for_output(converted)


class Window:
    """The bounds of a run's window in physical values (`shown`), and how
    the values read (the physical ones less `offset`) go through them: a
    16-bit source shifted by an offset is taken as int16 values where that
    is exact, since low - offset is often no binary64 number and its
    rounding would move the exact rule's halves. `shown` None: no element
    counts (every byte 0); equal sides: a step at that level."""

    def __init__(self, shown, offset):
        self.shown, self.offset = shown, offset
        self.proper = shown is not None and shown[0] != shown[1]
        self.as_int16 = self.proper and offset != 0 and \
            intensity.clipped_exactly(shown, offset)
        # The window as to_uint8 takes it on the values read, or None.
        self.direct = (shown[0] - offset, shown[1] - offset) \
            if self.proper and not self.as_int16 else None

    def convert(self, values, stretch=None):
        if self.shown is None:
            return values.map_blocks(zeros, dtype=np.uint8)
        low, high = self.shown
        if low == high:
            return values.map_blocks(intensity.step, low, self.offset,
                                     dtype=np.uint8)
        if self.as_int16:
            values = values.map_blocks(intensity.as_int16, self.offset,
                                       dtype=np.int16)
            return lumbyte.to_uint8(values, window=(low, high),
                                    stretch=stretch)
        return lumbyte.to_uint8(values, window=(low - self.offset,
                                                high - self.offset),
                                stretch=stretch)


def inverted(block):
    """255 less each byte of `block`."""
    return np.uint8(255) - block


def zeros(block):
    return np.zeros(block.shape, np.uint8)


def number(value):
    """A bound as it would be typed: 40, -0.5, 1e-07, never rounded."""
    value = float(value)
    return str(int(value)) if value.is_integer() and abs(value) < 2**53 \
        else repr(value)


def parse_stretch(text):
    """--stretch NAME[:A]: the stretch for to_uint8, checked, or None."""
    if text is None:
        return None
    name, _, value = text.partition(":")
    stretch = name
    try:
        if value:
            stretch = (name, float(value))
        lumbyte.stretches.parse(stretch)
    except ValueError as error:
        raise Failure(f"--stretch {text}: "
                      f"{str(error).split(': ', 1)[-1]}") from None
    return stretch


def parse_window(text):
    """--window LOW,HIGH: each side a number, min, max or a percentile of
    the data (0.35%); as [(kind, value)], kind "=" or "%". Or zscale."""
    if text.strip().lower() == "zscale":
        return [("zscale", None), ("zscale", None)]
    words = text.split(",")
    if len(words) != 2:
        raise Failure(f"--window {text}: want LOW,HIGH (numbers, min, max "
                      "or percentiles such as 0.35%)")
    sides = []
    for word in (w.strip().lower() for w in words):
        try:
            if word in ("min", "max"):
                sides.append(("%", 0.0 if word == "min" else 100.0))
            elif word.endswith("%"):
                sides.append(("%", float(word[:-1])))
            else:
                sides.append(("=", float(word)))
        except ValueError:
            raise Failure(f"--window {text}: {word!r} is no number, min, "
                          "max or percentile") from None
    for kind, value in sides:
        if kind == "%" and not 0 <= value <= 100:
            raise Failure(f"--window {text}: a percentile must be between "
                          "0% and 100%")
    return sides


def tasks(result, target, itemsize, axes=None):
    """The graph that stores each block of `result` in `target`, or with no
    target gathers them: (graph, its last key, {key of a block's last
    task: the source bytes it converts}). The source's elements are those of
    `result`'s first `axes` axes (all by default): RGBA pixels add one."""
    HighLevelGraph = need("dask.highlevelgraph").HighLevelGraph
    keys = result.__dask_keys__()
    sources = result.__dask_optimize__(result.__dask_graph__(), keys)
    name = "lumbyte-" + uuid.uuid4().hex
    edges = [np.cumsum((0,) + c).tolist() for c in result.chunks]
    layer, counted = {}, {}
    for index in np.ndindex(*result.numblocks):
        region = tuple(slice(e[i], e[i + 1]) for e, i in zip(edges, index))
        size = itemsize * int(np.prod([s.stop - s.start
                                       for s in region[:axes]]))
        block = (result.name,) + index
        if target is None:
            counted[block] = size
        else:
            layer[(name,) + index] = (operator.setitem, target, region,
                                      block)
            counted[(name,) + index] = size
    if target is None:
        finalize, extra = result.__dask_postcompute__()
        layer[name] = (finalize, keys) + tuple(extra)
    else:
        layer[name] = (len, list(counted))
    graph = HighLevelGraph({name + "-sources": sources, name: layer},
                           {name + "-sources": set(),
                            name: {name + "-sources"}})
    return graph, name, counted


Summary = collections.namedtuple("Summary",
                                 "elements read seconds window written",
                                 defaults=(None, None))


def convert(job, scheduler, signals, progress=None):
    """Runs `job` on `scheduler`, stopped by `signals` (a Signals), showing
    `progress` (a Progress or None). DST is replaced only when every chunk
    is written: the point of commit. Before it, any failure or signal
    leaves DST as it was and removes the temporary; after it, the run has
    succeeded, whatever comes."""
    start = time.perf_counter()
    with signals.stoppable():
        window = job.window(scheduler)
    result = job.result(window)
    itemsize = job.source.stored_itemsize
    try:
        with signals.stoppable():
            target = job.writer.prepare(result, job.temporary)
            graph, final, counted = tasks(result, target, itemsize,
                                          len(job.source.shape))
            if progress:
                progress.begin(sum(counted.values()))
            computed = scheduler.run(graph, final, counted, progress)
            job.writer.finish(job.temporary, computed)
        # Returns once DST is the new one, or raises with DST as it was.
        leftover = commit(job.temporary, job.target_path,
                          job.replaceable if job.overwrite else None,
                          job.target_name)
    except BaseException:
        if progress:
            progress.clear()
        scheduler.abort()
        remove(job.temporary)
        raise
    if progress:
        progress.clear()
    if leftover:
        with contextlib.suppress(OSError):
            remove(leftover)
    written = int(np.prod(result.shape))
    elements = written // 4 if job.colours is not None else written
    shown = None if window is None or window.shown is None or \
        window.shown[0] == window.shown[1] else tuple(window.shown)
    return Summary(elements, elements * itemsize,
                   time.perf_counter() - start, shown, written)
