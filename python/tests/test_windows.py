# SPDX-License-Identifier: Apache-2.0
"""lumbyte.data_window: the values at two percentiles, against a sort of
the counted elements, on numpy, masked and Dask arrays alike."""

from fractions import Fraction

import numpy as np
import pytest

import lumbyte

DTYPES = [np.uint16, np.int16, np.float32, np.float64]
PERCENTS = [(0, 100), (0.35, 99.65), (50, 50), (100, 0), (1e-9, 99.999)]


def values(dtype, n, seed=0):
    rng = np.random.default_rng(seed)
    if np.dtype(dtype).kind in "iu":
        info = np.iinfo(dtype)
        return rng.integers(info.min, info.max, n, endpoint=True).astype(dtype)
    x = (rng.standard_normal(n) * 10.0 ** rng.integers(-40, 30, n))
    x = x.astype(dtype)
    x[::7] = np.nan
    x[1::11] = np.inf
    x[2::13] = -np.inf
    x[3::17] = -0.0
    x[4::19] = 0.0
    x[5::23] = np.nextafter(dtype(0), dtype(1))  # the smallest subnormal
    return x


def expected(x, low, high):
    """Sorts the counted elements, -0.0 before +0.0, and picks the ranks."""
    data, keep = np.ma.getdata(x).ravel(), ~np.ma.getmaskarray(x).ravel()
    if data.dtype.kind == "f":
        keep &= np.isfinite(data)
    counted = data[keep]
    counted = counted[np.lexsort((~np.signbit(counted), counted))]
    n = len(counted)
    return tuple(counted[int(Fraction(repr(float(p))) * (n - 1) // 100)]
                 .item() for p in (low, high))


def same(got, want):
    # bit for bit: -0.0 is not 0.0 here
    assert [np.float64(v).tobytes() for v in got] == \
        [np.float64(v).tobytes() for v in want], (got, want)


@pytest.mark.parametrize("dtype", DTYPES)
def test_percentiles_against_a_sort(dtype):
    x = values(dtype, 20001)
    for low, high in PERCENTS:
        got = lumbyte.data_window(x, low, high)
        same(got, expected(x, low, high))
        assert all(type(v) is (int if x.dtype.kind in "iu" else float)
                   for v in got)
    masked = np.ma.masked_array(x, mask=np.arange(x.size) % 3 == 0)
    same(lumbyte.data_window(masked, 0.35, 99.65),
         expected(masked, 0.35, 99.65))


def test_every_16_bit_value_once_gives_the_exact_ranks():
    for dtype in (np.uint16, np.int16):
        info = np.iinfo(dtype)
        x = np.random.default_rng(3).permutation(
            np.arange(info.min, info.max + 1)).astype(dtype)
        # rank floor(p * 65535 / 100): 0.35% of 65535 is 229.3725
        assert lumbyte.data_window(x, 0.35, 99.65) == \
            (info.min + 229, info.min + 65305)
        assert lumbyte.data_window(x.reshape(256, 256)) == \
            (info.min, info.max)


@pytest.mark.parametrize("dtype", DTYPES)
def test_dask_gives_the_window_of_the_whole_array(dtype):
    da = pytest.importorskip("dask.array")
    x = values(dtype, 6 * 1000 + 7, seed=1).reshape(6007, 1)
    source = da.from_array(x, chunks=((1000, 7, 5000), (1,)))
    for low, high in PERCENTS[:2]:
        same(lumbyte.data_window(source, low, high),
             lumbyte.data_window(x, low, high))
    masked = np.ma.masked_array(x, mask=x < 0)
    same(lumbyte.data_window(da.from_array(masked, chunks=500), 1, 99),
         expected(masked, 1, 99))


@pytest.mark.parametrize("source, error, words", [
    (np.zeros(4, np.int32), TypeError, "unsupported dtype int32"),
    (np.full(4, np.nan, np.float32), ValueError, "no element counts"),
    (np.array([np.inf, -np.inf]), ValueError, "no element counts"),
    (np.zeros(0, np.uint16), ValueError, "no element counts"),
    (np.ma.masked_array([1, 2], mask=[1, 1], dtype=np.uint16), ValueError,
     "no element counts"),
])
def test_bad_sources(source, error, words):
    with pytest.raises(error, match=words):
        lumbyte.data_window(source)


@pytest.mark.parametrize("low, high", [(-1, 50), (0, 100.5), (np.nan, 5)])
def test_percentages_outside_0_to_100(low, high):
    with pytest.raises(ValueError, match="not between 0 and 100"):
        lumbyte.data_window(np.arange(5, dtype=np.uint16), low, high)


@pytest.mark.parametrize("low", ["1%", b"1", None, [1]])
def test_a_percentage_that_is_no_number(low):
    with pytest.raises(TypeError, match=r"^lumbyte.data_window: percentile "
                       ".* is not a number$"):
        lumbyte.data_window(np.arange(5, dtype=np.uint16), low, 99)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_signed_zeros_rank_apart(dtype):
    # -0.0 ranks below +0.0 though they compare equal, in memory and in Dask
    x = np.array([0.0, -0.0, 1.0, -0.0, np.nan, 0.0, -1.0, -0.0, 0.0],
                 dtype=dtype)
    for p in range(0, 101, 5):
        same(lumbyte.data_window(x, p, 100 - p), expected(x, p, 100 - p))


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_a_large_array_by_its_sample_and_when_the_sample_misleads(dtype):
    # Beyond 2^20 elements floats are selected within brackets that a
    # sample gives; a sample unlike the rest falls back to the whole.
    x = values(dtype, (1 << 21) + 3, seed=4)
    x[::3] = 0.0
    x[1::5] = -0.0
    misleading = np.random.default_rng(5).standard_normal(x.size) \
        .astype(dtype)
    misleading[::(x.size // (1 << 16))] = 7.0  # every sampled element
    from lumbyte import intensity
    for data, sampled in ((x, True), (misleading, False)):
        ordered = data[np.isfinite(data)]
        ordered = ordered[np.lexsort((~np.signbit(ordered), ordered))]
        n = ordered.size
        for low, high in PERCENTS + [(20, 45)]:
            want = tuple(ordered[int(Fraction(repr(float(p))) * (n - 1) //
                                     100)].item() for p in (low, high))
            same(lumbyte.data_window(data, low, high), want)
        assert (intensity._sample_select(data, (20, 45)) is not None) == \
            sampled
