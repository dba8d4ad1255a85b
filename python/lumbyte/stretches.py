# SPDX-License-Identifier: Apache-2.0
"""Transfer curves (stretches) after the window, exact to the byte.

For a value x, the window (low, high) and a curve f:
t = (x - low) / (high - low) clamped to [0, 1], and the byte is the integer
nearest to 255 f(t), ties up, computed exactly by the library (see its
header for the curves' formulas). A stretch is named as astropy names it:

    "linear", "sqrt", "squared", ("power", a), "log" / ("log", a),
    "asinh" / ("asinh", a), "sinh" / ("sinh", a),
    "powerdist" / ("powerdist", a)

with astropy's defaults (log 1000, asinh 0.1, sinh 1/3, powerdist 1000), or
as one of astropy's stretch objects of these kinds (astropy is not needed
otherwise). ``gamma=g`` is the power curve t^g, as napari and matplotlib's
PowerNorm apply a gamma.
"""

import ctypes
import functools
import math

import numpy as np

# The header's values.
_SOURCES = {np.dtype(np.float32): (1, "lumbyte_real32_curve"),
            np.dtype(np.float64): (2, "lumbyte_real64_curve"),
            np.dtype(np.uint16): (3, "lumbyte_uint16_curve"),
            np.dtype(np.int16): (4, "lumbyte_int16_curve"),
            np.dtype(np.float16): (5, "lumbyte_real16_curve")}
_LINEAR, _POWER, _LOG, _ASINH, _SINH, _POWERDIST = 1, 2, 3, 4, 5, 6
_CURVE_SIZE = 67712  # LUMBYTE_CURVE_SIZE

# Name: (kind, default parameter or None when one must be given).
_NAMES = {"linear": (_LINEAR, 0.0), "sqrt": (_POWER, 0.5),
          "squared": (_POWER, 2.0), "power": (_POWER, None),
          "log": (_LOG, 1000.0), "asinh": (_ASINH, 0.1),
          "sinh": (_SINH, 1.0 / 3), "powerdist": (_POWERDIST, 1000.0)}
_VALID = ("valid stretches: 'linear', 'sqrt', 'squared', ('power', a), "
          "'log' or ('log', a), 'asinh' or ('asinh', a), 'sinh' or "
          "('sinh', a), 'powerdist' or ('powerdist', a), an astropy stretch "
          "of these kinds, or gamma=g")

# astropy's stretch classes: the attribute holding their parameter.
_ASTROPY = {"LinearStretch": ("linear", None), "SqrtStretch": ("sqrt", None),
            "SquaredStretch": ("squared", None),
            "PowerStretch": ("power", "power"), "LogStretch": ("log", "exp"),
            "AsinhStretch": ("asinh", "a"), "SinhStretch": ("sinh", "a"),
            "PowerDistStretch": ("powerdist", "exp")}


def _parameter(value, name):
    try:
        if isinstance(value, (str, bytes, bool)):
            raise TypeError("not a number")
        a = float(value)
    except (TypeError, ValueError, OverflowError):
        raise ValueError(f"lumbyte: the {name} stretch's parameter must be a "
                         f"real number, not {value!r}; {_VALID}") from None
    if not math.isfinite(a) or a <= 0 or (name == "powerdist" and a == 1):
        need = "a > 0 and a != 1" if name == "powerdist" else "a > 0"
        raise ValueError(f"lumbyte: the {name} stretch needs a finite {need},"
                         f" not {a!r}")
    return a


def parse(stretch=None, gamma=None):
    """The curve (kind, a) for a stretch given as a name, (name, a), an
    astropy stretch object or gamma=g; ValueError for anything else."""
    if gamma is not None:
        if stretch is not None:
            raise ValueError("lumbyte: give a stretch or a gamma, not both")
        return _POWER, _parameter(gamma, "gamma")
    cls = next((c.__name__ for c in type(stretch).__mro__
                if c.__name__ in _ASTROPY), None)
    if cls is not None and type(stretch).__module__.startswith("astropy"):
        name, attribute = _ASTROPY[cls]
        if name == "linear" and (getattr(stretch, "slope", 1) != 1 or
                                 getattr(stretch, "intercept", 0) != 0):
            raise ValueError("lumbyte: a LinearStretch with a slope or an "
                             f"intercept is not a curve on [0, 1]; {_VALID}")
        if attribute is None:
            return _NAMES[name][0], _NAMES[name][1]
        return _NAMES[name][0], _parameter(getattr(stretch, attribute), name)
    if isinstance(stretch, str):
        name, value = stretch, None
    elif isinstance(stretch, tuple) and len(stretch) == 2 and \
            isinstance(stretch[0], str):
        name, value = stretch
    else:
        raise ValueError(f"lumbyte: unknown stretch {stretch!r}; {_VALID}")
    if name not in _NAMES:
        raise ValueError(f"lumbyte: unknown stretch {name!r}; {_VALID}")
    kind, default = _NAMES[name]
    if value is None:
        if default is None:
            raise ValueError(f"lumbyte: the {name} stretch needs a parameter:"
                             f" ({name!r}, a)")
        return kind, default
    if kind == _LINEAR or name in ("sqrt", "squared"):
        raise ValueError(f"lumbyte: the {name} stretch takes no parameter; "
                         f"{_VALID}")
    return kind, _parameter(value, name)


def fixed_window(dtype):
    """The window a stretch goes through when none is given: each dtype's
    fixed range."""
    dtype = np.dtype(dtype).newbyteorder("=")
    if dtype == np.uint16:
        return 0.0, 65535.0
    if dtype == np.int16:
        return -32768.0, 32767.0
    return 0.0, 1.0


@functools.lru_cache(maxsize=None)
def _functions(cdll):
    """The library's curve functions, typed once per loaded library."""
    prepare = cdll.lumbyte_curve_prepare
    prepare.argtypes = (ctypes.c_void_p, ctypes.c_int, ctypes.c_double,
                        ctypes.c_double, ctypes.c_int, ctypes.c_double)
    prepare.restype = ctypes.c_int
    apply = {}
    for dtype, (_, name) in _SOURCES.items():
        function = getattr(cdll, name)
        function.argtypes = (ctypes.c_void_p, ctypes.c_void_p,
                             ctypes.c_double, ctypes.c_void_p)
        function.restype = ctypes.c_int
        apply[dtype] = function
    return prepare, apply


def prepared(cdll, dtype, window, kind, a):
    """The Curve for these arguments, kept for the last few (a viewer
    converts many tiles through one contrast setting)."""
    dtype = np.dtype(dtype).newbyteorder("=")
    return _prepared(cdll, dtype.str, float(window[0]), float(window[1]),
                     kind, a)


@functools.lru_cache(maxsize=16)
def _prepared(cdll, dtype, low, high, kind, a):
    return Curve(cdll, dtype, (low, high), kind, a)


class Curve:
    """A prepared curve for one dtype: the library's lumbyte_curve in memory
    this object owns, applied to any number of arrays of that dtype. Never
    changed once made, so threads may share it."""

    def __init__(self, cdll, dtype, window, kind, a):
        dtype = np.dtype(dtype).newbyteorder("=")
        if dtype not in _SOURCES:
            raise TypeError(f"lumbyte.to_uint8: unsupported dtype {dtype}")
        prepare, apply = _functions(cdll)
        self._apply = apply[dtype]
        self._memory = (ctypes.c_uint64 * (_CURVE_SIZE // 8))()
        low, high = window
        if prepare(self._memory, _SOURCES[dtype][0], low, high, kind, a) != 0:
            raise ValueError(f"lumbyte: no curve for the window ({low}, "
                             f"{high}) and parameter {a}")

    @property
    def address(self):
        """The address of the prepared lumbyte_curve, while this object
        lives."""
        return ctypes.addressof(self._memory)

    def apply(self, data, out):
        """Converts the contiguous native array `data` into `out`."""
        if data.size and self._apply(data.ctypes.data, out.ctypes.data,
                                     float(data.size), self._memory) != 0:
            raise RuntimeError("lumbyte: the library refused a prepared curve")
