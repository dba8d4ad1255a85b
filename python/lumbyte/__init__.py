# SPDX-License-Identifier: Apache-2.0
"""numpy arrays of float16, float32, float64, uint16 or int16 to uint8 for
display.

A thin ctypes layer over libktlumbyte, which converts in parallel with the
library's exact rules:

- float32: NaN gives 0; otherwise x*255, then +0.5, each rounded to float32,
  clamped to [0, 255] and truncated.
- float64: the same steps in float64.
- float16: the float32 rule on its values (each is a float32 value).
- uint16: x/257 rounded to nearest (there are no ties).
- int16: the uint16 rule on x + 32768.

or through a window (low, high), low to 0 and high to 255 (high < low
inverts):

- float32, float64: x - low first, then the scale 255 / (high - low) in
  place of 255, each step rounded to the source's precision; float16 as
  float32.
- uint16, int16: 255 (x - low) / (high - low) rounded half up, exactly.

    import lumbyte
    img8 = lumbyte.to_uint8(img)
    ct8 = lumbyte.to_uint8(ct, window=(-160, 240))

The library is the copy inside this package unless ``load(path)`` names
another one first. ``version``, ``build_date`` and ``relative_path`` are the
library's build-information strings and ``library_path`` the file loaded;
``dtypes`` lists the source dtypes and ``data_window`` finds a window from
the data's percentiles.
"""

import collections
import ctypes
import math
import os
import sys

import numpy as np

from ._version import LIBRARY_FILE_NAME, __version__
from . import colour as _colour
from . import regions as _regions
from . import stretches as _stretches
from .intensity import data_window

__all__ = ["to_uint8", "to_rgba", "data_window", "load", "dtypes", "version",
           "build_date", "relative_path", "library_path", "__version__"]

# Each dtype the library converts, with its export: the one list of them.
_EXPORTS = {np.dtype(np.float32): "lumbyte_real32",
            np.dtype(np.float64): "lumbyte_real64",
            np.dtype(np.uint16): "lumbyte_uint16",
            np.dtype(np.int16): "lumbyte_int16",
            np.dtype(np.float16): "lumbyte_real16"}
dtypes = tuple(_EXPORTS)

# The loaded library: its path, the CDLL (kept alive), the conversion for
# each dtype, fixed and through a window, and the build strings. Replaced
# whole, never changed in place.
_Library = collections.namedtuple("_Library",
                                  "path cdll functions windowed strings")
_library = None


def _bundled_path():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)),
                        LIBRARY_FILE_NAME)


def load(path=None):
    """Loads the library from `path` (str, bytes or path-like), or else the
    copy inside this package, and uses it from then on. Returns the path
    loaded, as str. Raises OSError naming the file when the path is empty,
    the file does not exist, cannot be loaded or is not libktlumbyte; the
    library loaded before stays in use then."""
    global _library
    if path is None:
        path = _bundled_path()
    path = os.fsdecode(path)
    if not path:
        raise OSError("lumbyte: empty library path")
    path = os.path.abspath(path)
    if not os.path.isfile(path):
        raise OSError(f"lumbyte: library file not found: {path}")
    if sys.platform == "win32":
        os.add_dll_directory(os.path.dirname(path))  # TBB's DLL beside it
    try:
        # CDLL, not PyDLL: every call releases the GIL while it converts.
        library = ctypes.CDLL(path)
    except OSError as error:
        raise OSError(f"lumbyte: cannot load {path}: {error}") from error
    try:
        functions, windowed = {}, {}
        for dtype, name in _EXPORTS.items():
            function = getattr(library, name)
            function.argtypes = (ctypes.c_void_p, ctypes.c_void_p,
                                 ctypes.c_double)
            function.restype = None
            functions[dtype] = function
            function = getattr(library, name + "_window")
            function.argtypes = (ctypes.c_void_p, ctypes.c_void_p,
                                 ctypes.c_double, ctypes.c_double,
                                 ctypes.c_double)
            function.restype = ctypes.c_int
            windowed[dtype] = function
        # Each export is a pointer variable holding the string's address.
        strings = {}
        for name in ("version", "build_date", "relative_path"):
            value = ctypes.c_char_p.in_dll(library,
                                           "libktlumbyte_" + name).value
            strings[name] = value.decode("ascii")
    except (AttributeError, ValueError, UnicodeDecodeError) as error:
        # A loadable file without the exports: some other library.
        raise OSError(f"lumbyte: {path} is not libktlumbyte: {error}") \
            from error
    _library = _Library(path, library, functions, windowed, strings)
    return path


def _loaded():
    if _library is None:
        load()  # two threads may both load: the same file, the same handle
    return _library


def __getattr__(name):
    if name in ("version", "build_date", "relative_path"):
        return _loaded().strings[name]
    if name == "library_path":
        return _loaded().path
    raise AttributeError(f"module 'lumbyte' has no attribute {name!r}")


_TooHardError = getattr(getattr(np, "exceptions", np), "TooHardError",
                        getattr(np, "TooHardError", RuntimeError))


def _check_out(out, source, shape=None, what="to_uint8"):
    """ValueError or TypeError unless `out` is a writable uint8 array of
    `shape` (by default the source's) that does not overlap the source."""
    shape = source.shape if shape is None else shape
    if not isinstance(out, np.ndarray):
        raise TypeError(f"lumbyte.{what}: out must be a numpy array, "
                        f"not {type(out).__name__}")
    if out.dtype != np.uint8:
        raise TypeError(f"lumbyte.{what}: out must have dtype uint8, "
                        f"not {out.dtype}")
    if out.shape != shape:
        raise ValueError(f"lumbyte.{what}: out has shape {out.shape}, "
                         f"not {shape}")
    if not out.flags.writeable:
        raise ValueError(f"lumbyte.{what}: out is read-only")
    try:
        overlaps = np.shares_memory(out, source, max_work=10**6)
    except _TooHardError:  # interleaved views of one buffer
        raise ValueError(f"lumbyte.{what}: cannot tell whether out "
                         "overlaps the source (views of one buffer)") \
            from None
    if overlaps:
        raise ValueError(f"lumbyte.{what}: out overlaps the source")


def _dask_array_type():
    # Only a caller that has imported dask.array can hold a dask array, so
    # the check never imports dask itself.
    module = sys.modules.get("dask.array")
    return getattr(module, "Array", None)


def _function_for(dtype, window=None):
    library = _loaded()
    table = library.functions if window is None else library.windowed
    function = table.get(dtype.newbyteorder("="))
    if function is None:
        raise TypeError(f"lumbyte.to_uint8: unsupported dtype {dtype}; "
                        f"supported: {', '.join(map(str, dtypes))}")
    return function


# The window exports' return codes -> what makes the window invalid; any
# other non-zero code is told as an invalid window.
_WINDOW_CODES = {1: "not finite", 2: "equal bounds", 3: "scale"}


def _window_problem(code, low, high, kind):
    """The words for the window export's return `code`."""
    what = _WINDOW_CODES.get(code)
    if what == "not finite":
        name, bound = ("low", low) if not math.isfinite(low) else \
            ("high", high)
        return f"window {name} bound is {bound}; both must be finite"
    if what == "equal bounds":
        return f"window low and high are both {low}; they must differ"
    if what == "scale":
        wide = abs(high - low) > 255
        name = "float32" if kind == np.float16 else kind.name  # its windows
        return f"window ({low}, {high}) is too " \
            f"{'wide' if wide else 'narrow'} for {name}: its scale " \
            "255 / (high - low) is " \
            f"{'zero' if wide else 'not finite'} there"
    return f"window ({low}, {high}) is invalid (the library's code {code})"


def _checked_window(window, dtype, curve=False):
    """(low, high) as two floats (binary64, as the library takes them), or
    ValueError naming what makes it no window for `dtype`: the library's
    own check, asked through its window export with no element. For a
    curve, any two finite, different bounds are a window."""
    try:
        low, high = window
    except (TypeError, ValueError):
        raise ValueError("lumbyte.to_uint8: window must be a pair (low, "
                         f"high), not {window!r}") from None
    bounds = []
    for bound in (low, high):
        try:
            if isinstance(bound, (str, bytes)):
                raise TypeError("text is not a number")
            bounds.append(float(bound))
        except OverflowError:
            text = repr(bound)
            if len(text) > 24:
                text = f"{text[:12]}... ({len(text)} digits)"
            raise ValueError(f"lumbyte.to_uint8: window bound {text} is "
                             "beyond the range of binary64") from None
        except (TypeError, ValueError) as error:
            raise ValueError(f"lumbyte.to_uint8: window bounds must be real "
                             f"numbers: {window!r} ({error})") from None
    low, high = bounds
    kind = np.dtype(dtype).newbyteorder("=")
    if curve:
        code = 1 if not (math.isfinite(low) and math.isfinite(high)) else \
            2 if low == high else 0
    else:
        code = _function_for(kind, window)(None, None, 0.0, low, high)
    if code == 1 and math.isfinite(low) and math.isfinite(high):
        code = 2 if low == high else 3  # a library that gives 1 for each
    if code:
        raise ValueError("lumbyte.to_uint8: " +
                         _window_problem(code, low, high, kind))
    return low, high


def _dask_to_uint8(source, window, stretch=None, gamma=None):
    _function_for(source.dtype, window)  # bad arguments fail now
    curve = stretch is not None or gamma is not None
    if window is not None:
        window = _checked_window(window, source.dtype, curve)
    meta = source._meta
    if not isinstance(meta, np.ndarray):
        meta = np.empty((0,) * source.ndim, dtype=source.dtype)
    # The meta given, so that dask need not call to_uint8 to guess it.
    empty = meta[(slice(0, 0),) * meta.ndim]
    return source.map_blocks(to_uint8, dtype=np.uint8, window=window,
                             stretch=stretch, gamma=gamma,
                             meta=to_uint8(empty, window=window,
                                           stretch=stretch, gamma=gamma),
                             name="lumbyte-to_uint8-" + source.name)


def to_uint8(source, out=None, window=None, stretch=None, gamma=None):
    """Converts an array of float16, float32, float64, uint16 or int16 to
    uint8, by the fixed rule of its dtype or through a window.

    Parameters
    ----------
    source : numpy array, masked array or Dask array, any shape
        float16 (by float32's rules), float32, float64, uint16 or int16, in
        either byte order. Each element becomes the element of the result
        at the same index. Read where it lies, whatever its strides:
        Fortran order, strided, reversed and transposed views, one channel
        of an (H, W, 3) array, read-only memory maps; N-dimensional views go
        to the library plane by plane. Only a view whose innermost axes are
        reversed or transposed in both source and `out`, a byte-swapped
        dtype, or unaligned samples are converted through contiguous
        copies, a band of about 1 Mi elements at a time. Empty and 0-d
        arrays work.
    out : numpy array of uint8, optional
        Filled and returned: a writable uint8 array or view of the source's
        shape, of any strides, not overlapping it. Refused (TypeError) for
        masked and Dask arrays.
    window : (low, high), optional
        Two real numbers, taken as binary64: low maps to 0, high to 255,
        and high < low inverts. Float sources take their rules with x - low
        first and the scale 255 / (high - low) (binary64, then rounded to
        the source's precision) in place of 255; uint16 and int16 give
        255 (x - low) / (high - low) rounded half up, exactly.
    stretch : str, (str, float) or an astropy stretch, optional
        A transfer curve after the window: the byte is 255 f(t) rounded
        half up, exactly, with t the window's position clamped to [0, 1]
        (see lumbyte.stretches): "linear", "sqrt", "squared",
        ("power", a), "log" or ("log", a), "asinh" or ("asinh", a), "sinh"
        or ("sinh", a), "powerdist" or ("powerdist", a), or one of astropy's
        stretch objects of these kinds. Without a window it goes through
        the dtype's fixed range ((0, 1) for floats); any two finite,
        different bounds make a window for it.
    gamma : float, optional
        The power curve t^gamma, as viewers and matplotlib's PowerNorm
        apply a gamma; not with `stretch`.

    Returns
    -------
    numpy array of uint8 (`out` if given), masked array or Dask array
        Of the source's shape. A masked source gives a masked result with a
        copy of its mask (the hidden values converted as any others); a
        Dask array gives a lazy Dask array of the same chunks, every block
        through the same window, on any scheduler.

    Raises
    ------
    TypeError
        For another dtype, or an `out` that is not a uint8 numpy array or
        is given with a masked or Dask array.
    ValueError
        For an invalid window (a bound NaN, infinite or beyond binary64,
        low == high, or for float sources a scale zero or not finite in
        their precision: the library's own check), or an `out` of the wrong
        shape, read-only or overlapping the source.
        For a stretch or gamma not among those above, naming the valid
        ones. Nothing is written then.
    """
    dask_array = _dask_array_type()
    if dask_array is not None and isinstance(source, dask_array):
        if out is not None:
            raise TypeError("lumbyte.to_uint8: out cannot be used with a "
                            "dask array; store the result instead")
        return _dask_to_uint8(source, window, stretch, gamma)
    curve = None
    if stretch is not None or gamma is not None:
        curve = _stretches.parse(stretch, gamma)  # nothing written if bad
    if np.ma.isMaskedArray(source):
        if out is not None:
            raise TypeError("lumbyte.to_uint8: out cannot be used with a "
                            "masked array, as it cannot carry the mask")
        _function_for(source.dtype, window)
        mask = np.ma.getmask(source)
        data = to_uint8(np.ma.getdata(source), window=window,
                        stretch=stretch, gamma=gamma)
        return np.ma.MaskedArray(data, mask=mask if mask is np.ma.nomask
                                 else mask.copy())
    source = np.asarray(source)
    function = _function_for(source.dtype, window)
    if window is not None:
        window = _checked_window(window, source.dtype, curve is not None)
    if out is None:
        out = np.empty(source.shape, dtype=np.uint8)
    else:
        _check_out(out, source)
    if curve is not None:
        prepared = _stretches.prepared(
            _loaded().cdll, source.dtype,
            window or _stretches.fixed_window(source.dtype), *curve)
        if source.flags.c_contiguous and source.dtype.isnative \
                and out.flags.c_contiguous:
            prepared.apply(source, out)
        else:  # read where it lies, as below
            _regions.convert(_loaded(), source, out, 1, _regions.RULE_CURVE,
                             None, None, prepared.address)
        return out
    if not (source.flags.c_contiguous and source.dtype.isnative
            and out.flags.c_contiguous):
        # Any other layout, read where it lies (see regions.py).
        _regions.convert(_loaded(), source, out, 1,
                         _regions.RULE_FIXED if window is None
                         else _regions.RULE_WINDOW, window, None)
        return out
    data = source
    if window is None:
        if data.size:
            function(data.ctypes.data, out.ctypes.data, float(data.size))
    elif function(data.ctypes.data, out.ctypes.data, float(data.size),
                  window[0], window[1]) != 0:
        # Checked above as the library checks; it has written nothing.
        raise ValueError(f"lumbyte.to_uint8: the library refused the window "
                         f"{window}")
    return out


def to_rgba(source, window=None, colormap=None, out=None):
    """Converts a float32, float64, uint16 or int16 array of shape S to RGBA
    pixels, a uint8 array of shape S + (4,), through a colour map, in one
    pass of the library: each element's byte, as to_uint8(source, window=
    window) gives it, picks one of 256 colours.

    `colormap`: None (grey, opaque), a matplotlib Colormap or the name of
    one (matplotlib is needed then; its absence raises ImportError saying
    how to install it), or any (256, 4) uint8 table. The bytes equal
    cmap(lumbyte.to_uint8(source, window), bytes=True). matplotlib's own
    cmap(Normalize(low, high)(source), bytes=True) differs: it bins
    floor(256 (x - low) / (high - low)) (clipped to 255) where the library
    rounds 255 (x - low) / (high - low) to nearest, so about half of the
    elements of a smooth image land one colour lower or higher there.

    The source is read where it lies, as to_uint8 reads it; `out` is any
    writable uint8 array or view of shape S + (4,). A masked array's hidden
    elements get the colour map's colour for bad values (transparent black
    for a table). A dask array gives a lazy dask array with one more
    chunk axis of 4. Errors as to_uint8.
    """
    return _colour.to_rgba(sys.modules[__name__], source, window, colormap,
                           out)
