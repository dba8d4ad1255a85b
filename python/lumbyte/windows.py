# SPDX-License-Identifier: Apache-2.0
"""Windows taken from the data: the values at two percentiles of it.

The value at percentile p of n counted elements is the element of rank
floor(p * (n - 1) / 100) in ascending order (0 based), worked out exactly
with p as its shortest decimal form (0.35 is 35/100):
p = 0 is the minimum, p = 100 the maximum, and the result is always one of
the data's own values. Counted are the elements that are not masked, not
NaN and, for float data, finite.

The ranks are found by counting, never by sorting: a histogram of all
65,536 values for 16-bit integers, and for floats a radix selection over
the bits of an order-preserving integer key, 16 bits a pass (one pass for
float16, two for float32, four for float64). Each pass reads the data once, block by block,
so a Dask array larger than memory is read once a pass and its window is
one window for the whole array.
"""

import fractions
import sys

import numpy as np

# dtype -> (unsigned view, the key's bits)
_KEYS = {np.dtype(np.uint16): (np.uint16, 16), np.dtype(np.int16): (np.uint16, 16),
         np.dtype(np.float16): (np.uint16, 16), np.dtype(np.float32): (np.uint32, 32),
         np.dtype(np.float64): (np.uint64, 64)}
_BINS = 1 << 16


def _keys(block, dtype):
    """The counted elements of a block as unsigned keys in the order of
    their values."""
    data = np.ma.getdata(block)
    keep = ~np.ma.getmaskarray(block)
    if dtype.kind == "f":
        keep &= np.isfinite(data)
    data = np.ascontiguousarray(data[keep], dtype=dtype.newbyteorder("="))
    unsigned, bits = _KEYS[dtype.newbyteorder("=")]
    keys = data.view(unsigned)
    top = unsigned(1) << unsigned(bits - 1)
    if dtype.kind == "u":
        return keys
    if dtype.kind == "i":
        return keys ^ top
    # IEEE floats: flip every bit of a negative, the sign bit of the rest.
    negative = (keys & top) != 0
    return np.where(negative, ~keys, keys | top)


def _count(block, dtype, shift, prefix):
    """Histogram of 16 key bits at `shift`, over the keys whose bits above
    them equal `prefix`."""
    keys = _keys(block, dtype)
    unsigned = keys.dtype.type
    if prefix is not None:
        keys = keys[(keys >> unsigned(shift + 16)) == unsigned(prefix)]
    digits = ((keys >> unsigned(shift)) & unsigned(_BINS - 1)).astype(np.intp)
    return np.bincount(digits, minlength=_BINS)


def _value(key, dtype):
    unsigned, bits = _KEYS[dtype.newbyteorder("=")]
    key = unsigned(key)
    top = unsigned(1) << unsigned(bits - 1)
    if dtype.kind == "i":
        key = key ^ top
    elif dtype.kind == "f":
        key = key ^ top if key & top else ~key
    value = np.array([key], dtype=unsigned).view(dtype.newbyteorder("="))[0]
    return value.item()


def _select(histograms, ranks, dtype):
    """The keys of the given ranks. `histograms(shift, prefix)` counts one
    16-bit digit of the keys below a prefix, over the whole data."""
    bits = _KEYS[dtype.newbyteorder("=")][1]
    keys = []
    for rank in ranks:
        prefix = None
        for shift in range(bits - 16, -1, -16):
            counts = np.cumsum(histograms(shift, prefix))
            digit = int(np.searchsorted(counts, rank, side="right"))
            rank -= int(counts[digit - 1]) if digit else 0
            prefix = digit if prefix is None else (prefix << 16) | digit
        keys.append(prefix)
    return keys


def _is_dask(source):
    module = sys.modules.get("dask.array")
    return module is not None and isinstance(source, module.Array)


def data_window(source, low=0, high=100, **compute):
    """The window (value at percentile `low`, value at percentile `high`)
    of `source`: a numpy, masked or Dask array of uint16, int16, float16,
    float32 or float64. The defaults give (minimum, maximum); (0.35, 99.65) leaves
    0.35% of the counted elements below the window and as many above.

    Returns Python numbers (int for integer data). A Dask array is computed
    here, one pass per 16 bits of the key, by dask.compute with the
    keywords `compute` (scheduler=..., pool=...).
    Raises ValueError for percentages outside [0, 100] or when no element
    counts, TypeError for another dtype."""
    dtype = np.dtype(source.dtype)
    if dtype.newbyteorder("=") not in _KEYS:
        raise TypeError(f"lumbyte.data_window: unsupported dtype {dtype}")
    percents = []
    for p in (low, high):
        p = float(p)
        if not 0 <= p <= 100:
            raise ValueError(f"lumbyte.data_window: percentile {p} is not "
                             "between 0 and 100")
        percents.append(p)
    if _is_dask(source):
        import dask
        blocks = source.to_delayed().ravel()

        def histograms(shift, prefix):
            parts = [dask.delayed(_count)(b, dtype, shift, prefix)
                     for b in blocks]
            return dask.compute(sum(parts), **compute)[0] if parts else \
                np.zeros(_BINS, dtype=np.intp)
    else:
        if not np.ma.isMaskedArray(source):
            source = np.asarray(source)

        def histograms(shift, prefix):
            return _count(source, dtype, shift, prefix)
    cache = {}

    def cached(shift, prefix):  # both ranks share the first pass
        if (shift, prefix) not in cache:
            cache[shift, prefix] = histograms(shift, prefix)
        return cache[shift, prefix]

    bits = _KEYS[dtype.newbyteorder("=")][1]
    n = int(cached(bits - 16, None).sum())
    if n == 0:
        raise ValueError("lumbyte.data_window: no element counts (all are "
                         "masked, NaN or infinite, or there are none)")
    # The percentage as written (0.35, not the binary double below it).
    ranks = [int(fractions.Fraction(repr(p)) * (n - 1) // 100)
             for p in percents]
    keys = _select(cached, ranks, dtype)
    return tuple(_value(k, dtype) for k in keys)
