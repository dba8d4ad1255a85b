# SPDX-License-Identifier: Apache-2.0
"""The installed package against an independent numpy rendering of the rules.

Run from an installed wheel, never from the source tree: the first test
checks where the package and its library come from.
"""

import _ctypes
import ctypes
import fractions
import math
import os
import pathlib
import sys
import threading

import numpy as np
import pytest

import lumbyte


# --- the rules, in numpy, in the arithmetic each rule names ---------------

def rule_real(x):
    """float32 rules in float32, float64 in float64: x*255, +0.5, each
    rounded on its own; NaN to 0; clamp; truncate."""
    t = x.dtype.type
    with np.errstate(over="ignore", invalid="ignore"):
        v = x * t(255)
        v = v + t(0.5)
    v = np.where(np.isnan(v), t(0), v)
    v = np.clip(v, t(0), t(255))
    return np.trunc(v).astype(np.uint8)


def rule_uint16(x):
    return ((2 * x.astype(np.uint32) + 257) // 514).astype(np.uint8)


def rule_int16(x):
    return rule_uint16((x.astype(np.int32) + 32768).astype(np.uint16))


def expected(x):
    x = np.ascontiguousarray(x, dtype=x.dtype.newbyteorder("="))
    if x.dtype == np.uint16:
        return rule_uint16(x)
    if x.dtype == np.int16:
        return rule_int16(x)
    return rule_real(x)


def rule_real_window(x, low, high):
    """x - lo, * s, + 0.5, each rounded to the source's precision, with
    lo = low and s = 255 / (high - low) (in float64) rounded to it."""
    t = x.dtype.type
    lo, s = t(low), t(np.float64(255) / (np.float64(high) - np.float64(low)))
    with np.errstate(over="ignore", invalid="ignore"):
        v = (x - lo) * s
        v = v + t(0.5)
    v = np.where(np.isnan(v), t(0), v)
    return np.trunc(np.clip(v, t(0), t(255))).astype(np.uint8)


def rule_integer_window(x, low, high):
    """255 (x - low) / (high - low) rounded half up and clamped, in exact
    rational arithmetic on the bounds' float64 values: x gives at least k
    exactly when 255 (x - low) / d >= k - 1/2, so from (d > 0) or up to
    (d < 0) the point low + (2k - 1) d / 510."""
    low = fractions.Fraction(float(low))
    d = fractions.Fraction(float(high)) - low
    points = [low + fractions.Fraction(2 * k - 1, 510) * d
              for k in range(1, 256)]
    far = 2**40  # beyond every 16-bit value
    v = x.astype(np.int64)
    if d > 0:
        starts = [max(-far, min(far, math.ceil(p))) for p in points]
        byte = np.searchsorted(starts, v, side="right")
    else:
        ends = sorted(max(-far, min(far, math.floor(p))) for p in points)
        byte = 255 - np.searchsorted(ends, v, side="left")
    return byte.astype(np.uint8)


def expected_window(x, low, high):
    x = np.ascontiguousarray(x, dtype=x.dtype.newbyteorder("="))
    if x.dtype.kind == "f":
        return rule_real_window(x, low, high)
    return rule_integer_window(x, low, high)


CARRIES = [0x3B008080] + [0x3F000000 + j * 0x010101 for j in range(1, 128)]


def specials(dtype):
    info = np.finfo(dtype)
    return np.array([0.0, -0.0, 1.0, 0.5, -1.0, 2.0, np.inf, -np.inf, np.nan,
                     -np.nan, info.max, -info.max, info.tiny,
                     np.nextafter(dtype(0), dtype(1)), 1 / 510, 0.999, 1 / 255,
                     254.5 / 255], dtype=dtype)


# --- where it comes from ---------------------------------------------------

def test_runs_from_the_installed_package():
    here = os.path.dirname(os.path.abspath(__file__))
    package = os.path.dirname(os.path.abspath(lumbyte.__file__))
    assert not package.startswith(os.path.dirname(here)), package
    assert "site-packages" in package
    assert lumbyte.library_path == os.path.join(package,
                                                lumbyte.LIBRARY_FILE_NAME)


def test_build_information():
    assert lumbyte.version == lumbyte.__version__
    assert len(lumbyte.version.split(".")) == 4
    month, day, year = lumbyte.build_date.split(" ")
    assert month in ("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec").split()
    assert len(day) == 2 and len(year) == 4
    assert lumbyte.relative_path.endswith(lumbyte.LIBRARY_FILE_NAME)


def test_load_names_a_missing_file(tmp_path):
    missing = tmp_path / "nowhere" / lumbyte.LIBRARY_FILE_NAME
    with pytest.raises(OSError, match="nowhere"):
        lumbyte.load(str(missing))
    assert lumbyte.to_uint8(np.array([1.0])).tolist() == [255]  # still loaded


def test_load_an_explicit_path():
    assert lumbyte.load(lumbyte.library_path) == lumbyte.library_path


@pytest.mark.parametrize("kind", [os.fsencode, pathlib.Path])
def test_load_takes_bytes_and_path_like_paths(kind):
    path = lumbyte.library_path
    try:
        assert lumbyte.load(kind(path)) == path
        assert lumbyte.library_path == path and isinstance(path, str)
    finally:
        lumbyte.load(path)


def test_load_refuses_what_is_not_the_library(tmp_path):
    # A shared object that loads but lacks the exports, and some that do not.
    not_a_library = tmp_path / lumbyte.LIBRARY_FILE_NAME
    not_a_library.write_bytes(b"\x7fELF not really")
    cases = [(_ctypes.__file__, "not libktlumbyte"), ("", "empty"),
             (b"", "empty"), (str(not_a_library), "cannot load"),
             (str(tmp_path), "not found")]
    for path, message in cases:
        with pytest.raises(OSError, match=message):
            lumbyte.load(path)
        assert lumbyte.to_uint8(np.array([0.5])).tolist() == [128], path


# --- the rules -------------------------------------------------------------

def test_every_uint16_value():
    x = np.arange(65536, dtype=np.uint16)
    got = lumbyte.to_uint8(x)
    np.testing.assert_array_equal(got, rule_uint16(x))
    counts = np.bincount(got, minlength=256)
    assert counts[0] == counts[255] == 129
    assert (counts[1:255] == 257).all()


def test_every_int16_value():
    x = np.arange(-32768, 32768, dtype=np.int16)
    got = lumbyte.to_uint8(x)
    np.testing.assert_array_equal(got, rule_int16(x))
    assert got[[0, 128, 129, 32768, 65535]].tolist() == [0, 0, 1, 128, 255]


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_random_bit_patterns_and_values(dtype):
    rng = np.random.default_rng(1)
    n = 1 << 22
    bits = np.dtype(dtype).itemsize * 8
    patterns = rng.integers(0, 1 << bits, size=n, dtype=np.uint64 if bits == 64
                            else np.uint32).view(dtype)
    near = rng.uniform(-0.25, 1.25, size=n).astype(dtype)
    x = np.concatenate([patterns, near, specials(dtype)])
    np.testing.assert_array_equal(lumbyte.to_uint8(x), expected(x))


def test_binary64_halfway_neighbourhoods():
    k = np.arange(1, 256, dtype=np.float64)
    nearest = (2 * k - 1) / 510
    x = np.concatenate([nearest + d * np.spacing(nearest)
                        for d in range(-64, 65)])
    np.testing.assert_array_equal(lumbyte.to_uint8(x), expected(x))


def test_documented_values():
    f32 = np.array(CARRIES[:2], dtype=np.uint32).view(np.float32)
    assert lumbyte.to_uint8(f32).tolist() == [1, 129]
    assert lumbyte.to_uint8(f32.astype(np.float64)).tolist() == [0, 128]
    assert lumbyte.to_uint8(np.array([np.nan, np.inf, -np.inf, -0.0, 0.5, 2],
                                     dtype=np.float32)).tolist() == \
        [0, 255, 0, 0, 128, 255]
    u16 = np.array([0, 128, 129, 385, 386, 32767, 32768, 65406, 65407, 65535],
                   dtype=np.uint16)
    assert lumbyte.to_uint8(u16).tolist() == \
        [0, 0, 1, 1, 2, 127, 128, 254, 255, 255]


def test_float32_carries_exactly_where_the_rules_differ():
    x = np.array(CARRIES, dtype=np.uint32).view(np.float32)
    assert (lumbyte.to_uint8(x).astype(int)
            - lumbyte.to_uint8(x.astype(np.float64)) == 1).all()


# --- windows ---------------------------------------------------------------

INTEGER_WINDOWS = [(-160, 240), (240, -160), (-0.5, 4094.5), (0, 65535),
                   (-32768, 32767), (0.1, 1000.7), (39.5, 40.5), (100, 101),
                   (-1e6, 1e6), (1e300, -1e300), (5 - 2**-40, 5 + 2**-40)]


@pytest.mark.parametrize("dtype", [np.uint16, np.int16])
def test_integer_windows_are_exact_on_every_value(dtype):
    info = np.iinfo(dtype)
    x = np.arange(info.min, info.max + 1, dtype=dtype)
    for window in INTEGER_WINDOWS:
        np.testing.assert_array_equal(lumbyte.to_uint8(x, window=window),
                                      rule_integer_window(x, *window),
                                      err_msg=str(window))


def test_default_windows_are_the_fixed_rules():
    for dtype, window in ((np.uint16, (0, 65535)), (np.int16, (-32768, 32767))):
        info = np.iinfo(dtype)
        x = np.arange(info.min, info.max + 1, dtype=dtype)
        np.testing.assert_array_equal(lumbyte.to_uint8(x, window=window),
                                      lumbyte.to_uint8(x))
    for dtype in (np.float32, np.float64):
        x = np.concatenate([np.linspace(-0.25, 1.25, 100001, dtype=dtype),
                            specials(dtype)])
        np.testing.assert_array_equal(lumbyte.to_uint8(x, window=(0, 1)),
                                      lumbyte.to_uint8(x))


def test_window_documented_values():
    ct = np.array([40, 39, -160, 240, -1000, 3000], dtype=np.int16)
    assert lumbyte.to_uint8(ct, window=(-160, 240)).tolist() == \
        [128, 127, 0, 255, 0, 255]
    assert lumbyte.to_uint8(ct, window=(240, -160)).tolist() == \
        [128, 128, 255, 0, 255, 0]
    # Any numbers: numpy scalars, fractions, integers past 2^53.
    assert lumbyte.to_uint8(ct, window=(np.float32(-160), fractions.Fraction(
        240))).tolist() == [128, 127, 0, 255, 0, 255]
    assert lumbyte.to_uint8(np.array([0, 65535], dtype=np.uint16),
                            window=(-2**70, 2**70)).tolist() == [128, 128]
    f = np.array([0.25, 1, 0, np.nan, np.inf, -np.inf], dtype=np.float32)
    assert lumbyte.to_uint8(f, window=(1, 0)).tolist() == \
        [191, 0, 255, 0, 0, 255]


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_float_windows_against_numpy(dtype):
    rng = np.random.default_rng(4)
    bits = np.dtype(dtype).itemsize * 8
    patterns = rng.integers(0, 1 << bits, size=1 << 20, dtype=np.uint64
                            if bits == 64 else np.uint32).view(dtype)
    for low, high in [(1, 0), (0, 4095), (-1000, -200), (0.5, 0.5 + 2**-16),
                      (-1e30, 1e30)]:
        near = rng.uniform(min(low, high) - 1, max(low, high) + 1,
                           size=1 << 20).astype(dtype)
        x = np.concatenate([patterns, near, specials(dtype)])
        np.testing.assert_array_equal(lumbyte.to_uint8(x, window=(low, high)),
                                      rule_real_window(x, low, high),
                                      err_msg=str((low, high)))


INVALID_WINDOWS = [
    ((np.nan, 1), np.uint16, "low bound is nan"),
    ((0, np.inf), np.int16, "high bound is inf"),
    ((-np.inf, 0), np.float32, "low bound is -inf"),
    ((5, 5), np.float64, "differ"),
    ((0.0, -0.0), np.uint16, "differ"),
    ((-1e300, 1e300), np.float32, "too wide for float32"),
    ((0, 1e-40), np.float32, "too narrow for float32"),
    ((-1.7e308, 1.7e308), np.float64, "too wide for float64"),
    ((0, 1e-307), np.float64, "too narrow for float64"),
    ((1, 2, 3), np.uint16, "pair"),
    (5, np.uint16, "pair"),
    (("a", 1), np.float32, "real numbers"),
    ((1j, 2), np.int16, "real numbers"),
    ((10**400, 1), np.uint16, "beyond the range of binary64"),
]


@pytest.mark.parametrize("case", INVALID_WINDOWS, ids=lambda c: repr(c[0]))
def test_invalid_windows_raise_and_write_nothing(case):
    window, dtype, message = case
    source = np.zeros((3, 4), dtype=dtype)
    out = np.full((3, 4), 7, dtype=np.uint8)
    with pytest.raises(ValueError, match=message):
        lumbyte.to_uint8(source, out=out, window=window)
    assert (out == 7).all()
    with pytest.raises(ValueError, match=message):
        lumbyte.to_uint8(np.ma.array(source), window=window)


def test_windows_valid_for_integers_however_wide_or_narrow():
    x = np.array([0, 1, 5, 6, 65535], dtype=np.uint16)
    assert lumbyte.to_uint8(x, window=(-1.7e308, 1.7e308)).tolist() == \
        [128] * 5
    assert lumbyte.to_uint8(x, window=(5, 5 + 2**-40)).tolist() == \
        [0, 0, 0, 255, 255]


def test_window_fills_out_and_empty_arrays():
    x = np.linspace(-200, 300, 12).astype(np.int16).reshape(3, 4)
    out = np.full((3, 4), 7, dtype=np.uint8)
    assert lumbyte.to_uint8(x, out=out, window=(-160, 240)) is out
    np.testing.assert_array_equal(out, rule_integer_window(x, -160, 240))
    for shape in [(0,), (2, 0), ()]:
        got = lumbyte.to_uint8(np.full(shape, 40, dtype=np.int16),
                               window=(-160, 240))
        assert got.shape == shape and got.dtype == np.uint8
        assert got.size == 0 or got.item() == 128


# --- layouts, shapes, dtypes -----------------------------------------------

def layouts(base):
    """Views and copies of `base` (3-D) that are not C-contiguous native."""
    return {
        "fortran": np.asfortranarray(base),
        "strided": base[:, ::2, 1::3],
        "reversed": base[::-1, :, ::-1],
        "transposed": base.transpose(2, 0, 1),
        "byteswapped": base.astype(base.dtype.newbyteorder()),
        "byteswapped-fortran":
            np.asfortranarray(base.astype(base.dtype.newbyteorder())),
    }


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.uint16,
                                   np.int16])
def test_every_layout_gives_the_bytes_of_its_contiguous_copy(dtype):
    rng = np.random.default_rng(2)
    if dtype in (np.uint16, np.int16):
        info = np.iinfo(dtype)
        base = rng.integers(info.min, info.max + 1,
                            size=(6, 10, 12)).astype(dtype)
    else:
        base = rng.uniform(-0.2, 1.2, size=(6, 10, 12)).astype(dtype)
        base.flat[::7] = np.nan
    for name, view in layouts(base).items():
        got = lumbyte.to_uint8(view)
        assert got.shape == view.shape and got.dtype == np.uint8, name
        assert got.flags.c_contiguous, name
        np.testing.assert_array_equal(got, expected(view), err_msg=name)
        np.testing.assert_array_equal(
            got, lumbyte.to_uint8(np.ascontiguousarray(view)), err_msg=name)
        np.testing.assert_array_equal(
            lumbyte.to_uint8(view, window=(400, -100.5)),
            expected_window(view, 400, -100.5), err_msg=name)


def test_contiguous_native_input_is_not_copied(monkeypatch):
    def refuse(*args, **kwargs):
        raise AssertionError("the source was copied")

    monkeypatch.setattr(np, "ascontiguousarray", refuse)
    x = np.full((4, 5), 0.5, dtype=np.float32)
    assert (lumbyte.to_uint8(x) == 128).all()


@pytest.mark.parametrize("shape", [(0,), (3, 0, 2), ()])
def test_empty_and_zero_dimensional(shape):
    x = np.full(shape, 0.5, dtype=np.float32)
    got = lumbyte.to_uint8(x)
    assert got.shape == shape and got.dtype == np.uint8
    np.testing.assert_array_equal(got, expected(x))


def test_array_likes_become_arrays():
    assert lumbyte.to_uint8([0.0, 0.5, 1.0]).tolist() == [0, 128, 255]


@pytest.mark.parametrize("dtype", [np.int32, np.uint32, np.uint8, np.int8,
                                   np.bool_, object, np.complex64,
                                   np.longdouble])
def test_unsupported_dtypes_are_named(dtype):
    for window in (None, (0, 1)):
        with pytest.raises(TypeError,
                           match="float32, float64, uint16, int16, float16"):
            lumbyte.to_uint8(np.zeros(3, dtype=dtype), window=window)


# --- masked arrays ---------------------------------------------------------

@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.uint16,
                                   np.int16, np.float16])
def test_masked_arrays_keep_their_mask(dtype):
    x = np.ma.array(np.array([[0.2, 7, 1.5], [0.5, 1, 0]]).astype(dtype),
                    mask=[[0, 1, 0], [1, 0, 0]])
    got = lumbyte.to_uint8(x)
    assert isinstance(got, np.ma.MaskedArray) and got.dtype == np.uint8
    np.testing.assert_array_equal(got.mask, x.mask)
    np.testing.assert_array_equal(got.data, lumbyte.to_uint8(x.data))
    got.mask[0, 0] = True  # a copy: the source's mask stays
    assert not x.mask[0, 0]
    windowed = lumbyte.to_uint8(x, window=(2, 0))
    np.testing.assert_array_equal(windowed.mask, x.mask)
    np.testing.assert_array_equal(windowed.data,
                                  lumbyte.to_uint8(x.data, window=(2, 0)))
    assert lumbyte.to_uint8(np.ma.array([1, 0], dtype=dtype)
                            ).mask is np.ma.nomask


def test_masked_arrays_refuse_out_and_bad_dtypes():
    x = np.ma.array([0.5, 1.0], mask=[0, 1])
    with pytest.raises(TypeError, match="mask"):
        lumbyte.to_uint8(x, out=np.zeros(2, dtype=np.uint8))
    with pytest.raises(TypeError, match="float32, float64, uint16, int16"):
        lumbyte.to_uint8(np.ma.array([1, 2], mask=[0, 1], dtype=np.int32))
    with pytest.raises(ValueError, match="differ"):
        lumbyte.to_uint8(x, window=(1, 1))


# --- out -------------------------------------------------------------------

def test_out_is_filled_and_returned():
    x = np.linspace(0, 1, 12, dtype=np.float64).reshape(3, 4)
    out = np.full((3, 4), 7, dtype=np.uint8)
    assert lumbyte.to_uint8(x, out=out) is out
    np.testing.assert_array_equal(out, expected(x))


def out_cases():
    source = np.zeros((4, 6), dtype=np.float32)
    read_only = np.zeros((4, 6), dtype=np.uint8)
    read_only.flags.writeable = False
    overlap_source = np.zeros(24 * 4, dtype=np.uint8)
    return [
        ("list", source, [0] * 24, TypeError, "numpy array"),
        ("dtype", source, np.zeros((4, 6), dtype=np.int8), TypeError, "uint8"),
        ("shape", source, np.zeros((6, 4), dtype=np.uint8), ValueError, "shape"),
        ("size", source, np.zeros(24, dtype=np.uint8), ValueError, "shape"),
        ("read-only", source, read_only, ValueError, "read-only"),
        ("overlap", overlap_source.view(np.float32).reshape(4, 6),
         overlap_source[:24].reshape(4, 6), ValueError, "overlaps"),
    ]


@pytest.mark.parametrize("case", out_cases(), ids=lambda c: c[0])
def test_bad_out_is_refused_and_nothing_is_written(case):
    _, source, out, error, message = case
    source[...] = 1.0
    before = np.array(out, copy=True)
    with pytest.raises(error, match=message):
        lumbyte.to_uint8(source, out=out)
    np.testing.assert_array_equal(np.asarray(out), before)


# --- threads ---------------------------------------------------------------

def test_exports_release_the_gil():
    # ctypes releases the GIL around calls through CDLL, never through PyDLL.
    function = lumbyte._loaded().functions[np.dtype(np.float32)]
    assert not function._flags_ & ctypes._FUNCFLAG_PYTHONAPI


def test_two_python_threads_convert_side_by_side():
    # The bytes of calls from two threads together. Whether they overlap is
    # not observable from here; that the GIL is released during a call is
    # test_exports_release_the_gil's.
    rng = np.random.default_rng(3)
    inputs = [rng.uniform(-0.1, 1.1, size=1 << 22).astype(np.float32),
              rng.integers(0, 65536, size=1 << 22).astype(np.uint16)]
    results = [None, None]
    start = threading.Barrier(2)

    def work(i):
        start.wait()
        for _ in range(5):
            results[i] = lumbyte.to_uint8(inputs[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for x, got in zip(inputs, results):
        np.testing.assert_array_equal(got, expected(x))


# --- the example -------------------------------------------------------------

def run_example(tmp_path, monkeypatch, image, **write):
    tifffile = pytest.importorskip("tifffile")
    pytest.importorskip("PIL.Image")
    import runpy
    example = os.path.join(os.path.dirname(__file__), "..", "..", "examples",
                           "to_png.py")
    monkeypatch.chdir(tmp_path)
    tifffile.imwrite("in.tif", image, **write)
    monkeypatch.setattr(sys, "argv", ["to_png.py", "in.tif", "out.png"])
    with pytest.raises(SystemExit) as done:
        runpy.run_path(example, run_name="__main__")
    return done.value.code


RAMP = np.linspace(0, 1, 48 * 64, dtype=np.float32).reshape(48, 64)
STACK = (np.arange(3 * 48 * 64) * 7 % 65536).astype(np.uint16)


# image written, how, and the PNG expected (its source pixels)
EXAMPLE_CASES = [
    ("float32", RAMP, {}, RAMP),
    ("pages", STACK.reshape(3, 48, 64), {"photometric": "minisblack"},
     STACK.reshape(3, 48, 64)[0]),
    ("planar-rgb", STACK.reshape(3, 48, 64), {"photometric": "rgb",
                                              "planarconfig": "separate"},
     np.moveaxis(STACK.reshape(3, 48, 64), 0, -1)),
    ("rgb", STACK.reshape(48, 64, 3), {"photometric": "rgb"},
     STACK.reshape(48, 64, 3)),
]


@pytest.mark.parametrize("case", EXAMPLE_CASES, ids=lambda c: c[0])
def test_example_converts_a_tiff_to_png(tmp_path, monkeypatch, capsys, case):
    _, image, write, pixels = case
    assert run_example(tmp_path, monkeypatch, image, **write) == 0
    from PIL import Image
    png = np.asarray(Image.open("out.png"))
    np.testing.assert_array_equal(png, expected(pixels))
    if image.ndim == 3 and "minisblack" in write.values():
        assert "first of 3 pages" in capsys.readouterr().out


@pytest.mark.parametrize("image, message", [
    (np.zeros((4, 5), dtype=np.int32), "want uint16"),
    (np.zeros((6, 8, 2), dtype=np.uint16), "a PNG needs"),
])
def test_example_refuses_what_a_png_cannot_hold(tmp_path, monkeypatch, capsys,
                                                image, message):
    assert run_example(tmp_path, monkeypatch, image,
                       photometric="minisblack", planarconfig="contig") == 1
    assert message in capsys.readouterr().err
    assert not os.path.exists("out.png")
