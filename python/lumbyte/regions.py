# SPDX-License-Identifier: Apache-2.0
"""numpy views of any layout through the library's 2-D entry, lumbyte_region.

A view's axes are merged where their strides allow, the innermost two are a
plane (rows of elements, in the library's terms), and the planes of the
outer axes go through one call each. Nothing is copied when the plane's
elements lie a positive whole number of elements apart along one of its
axes while the destination's lie one pixel apart along that axis; other
views (a reversed or transposed innermost axis in both, byte-swapped or
unaligned samples) are converted in bands of a few MiB through a contiguous
copy, so that memory stays bounded whatever the source's size.
"""

import ctypes

import numpy as np

# The header's constants.
_SOURCE_TYPES = {np.dtype(np.float32): 1, np.dtype(np.float64): 2,
                 np.dtype(np.uint16): 3, np.dtype(np.int16): 4,
                 np.dtype(np.float16): 5}
RULE_FIXED, RULE_WINDOW, RULE_CURVE = 1, 2, 3
_BUFFERS_OVERLAP = 22

# Elements per band of the copying path.
_BAND = 1 << 20


class _Layout(ctypes.Structure):
    _fields_ = [("source_type", ctypes.c_int), ("rule", ctypes.c_int),
                ("low", ctypes.c_double), ("high", ctypes.c_double),
                ("rule_data", ctypes.c_void_p),
                ("width", ctypes.c_double), ("height", ctypes.c_double),
                ("source_row_stride", ctypes.c_int64),
                ("source_step", ctypes.c_int64),
                ("destination_row_stride", ctypes.c_int64),
                ("colors", ctypes.c_void_p)]


_functions = {}


def _region_function(cdll):
    """lumbyte_region of the loaded library `cdll`, typed once per library
    (the CDLL kept beside it, so that its id is never another's)."""
    kept = _functions.get(id(cdll))
    if kept is None or kept[0] is not cdll:
        function = cdll.lumbyte_region
        function.argtypes = (ctypes.c_void_p, ctypes.c_void_p,
                             ctypes.POINTER(_Layout))
        function.restype = ctypes.c_int
        kept = _functions[id(cdll)] = (cdll, function)
    return kept[1]


def _merged_axes(shape, source_strides, out_strides):
    """The axes of equal length of source and destination, with size-1 axes
    dropped and neighbours merged where both step evenly across them:
    (shape, source strides, destination strides), outermost first."""
    axes = [(n, s, o) for n, s, o in zip(shape, source_strides, out_strides)
            if n != 1]
    merged = []
    for n, s, o in axes:
        if merged:
            pn, ps, po = merged[-1]
            if ps == s * n and po == o * n:
                merged[-1] = (pn * n, s, o)
                continue
        merged.append((n, s, o))
    return merged


def convert(library, source, out, pixel, rule, window, colors,
            rule_data=None):
    """Converts the numpy array `source` into `out`, a uint8 view of
    source.shape (pixel 1) or of source.shape + (4,) (pixel 4, whose last
    axis has stride 1), by `rule` and `window` (low, high) through the
    table `colors` (a C-contiguous (256, 4) uint8 array) or none;
    `rule_data` is the address of a prepared curve for RULE_CURVE. The
    caller has checked the dtype, the window and that the two do not
    overlap."""
    if source.size == 0:
        return
    low, high = window if window is not None else (0.0, 0.0)
    layout = _Layout()
    layout.source_type = _SOURCE_TYPES[source.dtype.newbyteorder("=")]
    layout.rule = rule
    layout.low, layout.high = low, high
    layout.rule_data = rule_data
    layout.colors = colors.ctypes.data if colors is not None else None
    function = _region_function(library.cdll)
    item = source.itemsize
    out_strides = out.strides[:source.ndim]
    native = source.dtype.isnative
    aligned = (source.ctypes.data % item == 0
               and all(s % item == 0 for s in source.strides))
    axes = _merged_axes(source.shape, source.strides, out_strides)
    if native and aligned:
        plane = _plane(axes, item, pixel)
        if plane is not None:
            outer, (width, step), (height, rows, out_rows) = plane
            layout.width, layout.height = float(width), float(height)
            layout.source_step = step
            layout.source_row_stride = rows
            layout.destination_row_stride = out_rows
            for source_at, out_at in _plane_starts(source.ctypes.data,
                                                   out.ctypes.data, outer):
                code = function(source_at, out_at, ctypes.byref(layout))
                if code == _BUFFERS_OVERLAP:
                    # Spans that cross without sharing a byte (the caller
                    # has ruled out shared bytes): through copies instead.
                    break
                if code != 0:
                    raise ValueError(f"lumbyte: the library refused the "
                                     f"layout (code {code})")
            else:
                return
    _convert_in_bands(library, source, out, pixel, layout, function)


def _plane(axes, item, pixel):
    """(outer axes, (width, source step in elements), (height, source row
    stride, destination row stride)) when one of the two innermost axes can
    be the library's rows of elements (positive whole steps in the source,
    one pixel apart in the destination) and the other its rows; else None.
    Strides are in bytes."""
    if not axes:
        axes = [(1, item, pixel)]
    two = axes[-2:]
    for k in reversed(range(len(two))):
        n, s, o = two[k]
        if s > 0 and s % item == 0 and o == pixel:
            rows = two[1 - k] if len(two) == 2 else (1, 0, 0)
            return axes[:-2], (n, s // item), rows
    return None


def _plane_starts(source_at, out_at, outer):
    """The addresses of every plane's first element, for the outer axes."""
    starts = [(source_at, out_at)]
    for n, s, o in outer:
        starts = [(a + i * s, b + i * o) for a, b in starts for i in range(n)]
    return starts


def _convert_in_bands(library, source, out, pixel, layout, function):
    """Bands of the outermost axis (or of a flat 1-D view), each copied
    into a contiguous native array, converted, and written into `out`."""
    native = source.dtype.newbyteorder("=")
    if source.ndim == 0:
        source, out = source.reshape(1), out.reshape((1,) + out.shape)
    rows = source.shape[0]
    per_row = max(1, source.size // rows)
    band = max(1, _BAND // per_row)
    if band == 1 and per_row > _BAND and source.ndim > 1:
        for i in range(rows):
            _convert_in_bands(library, source[i], out[i], pixel, layout,
                              function)
        return
    for first in range(0, rows, band):
        part = np.ascontiguousarray(source[first:first + band], dtype=native)
        target = np.empty(part.shape + ((4,) if pixel == 4 else ()),
                          dtype=np.uint8)
        layout.width, layout.height = float(part.size), 1.0
        layout.source_step, layout.source_row_stride = 1, 0
        layout.destination_row_stride = 0
        code = function(part.ctypes.data, target.ctypes.data,
                        ctypes.byref(layout))
        if code != 0:
            raise ValueError(f"lumbyte: the library refused the layout "
                             f"(code {code})")
        out[first:first + band] = target
