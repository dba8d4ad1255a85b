# SPDX-License-Identifier: Apache-2.0
"""Intensity windows taken from the data: the values at two percentiles of
it (data_window), astropy's zscale, and the resolution of the command's
window sides into the bounds a conversion uses.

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
import math
import sys

import numpy as np

# dtype -> (unsigned view, the key's bits)
_KEYS = {np.dtype(np.uint16): (np.uint16, 16), np.dtype(np.int16): (np.uint16, 16),
         np.dtype(np.float16): (np.uint16, 16),
         np.dtype(np.float32): (np.uint32, 32),
         np.dtype(np.float64): (np.uint64, 64)}
_BINS = 1 << 16


def counted(block):
    """The values of `block` that a data window counts, in C order: those
    not masked and, for floats, finite."""
    data = np.ma.getdata(block)
    keep = ~np.ma.getmaskarray(block)
    if data.dtype.kind == "f":
        keep &= np.isfinite(data)
    return data[keep]


def _keys(block, dtype):
    """The counted elements of a block as unsigned keys in the order of
    their values."""
    data = np.ascontiguousarray(counted(block),
                                dtype=dtype.newbyteorder("="))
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


def _ranks(percents, n):
    if n == 0:
        raise ValueError("lumbyte.data_window: no element counts (all are "
                         "masked, NaN or infinite, or there are none)")
    # The percentage as written (0.35, not the binary double below it).
    return [int(fractions.Fraction(repr(p)) * (n - 1) // 100)
            for p in percents]


def _in_memory(source, dtype, percents):
    """data_window of a numpy or masked array: 16-bit data by a histogram
    of all its values, floats by a partition of the counted ones (one
    selection for both ranks, as numpy's percentile does)."""
    masked = np.ma.isMaskedArray(source) and \
        np.ma.getmask(source) is not np.ma.nomask
    data = np.ascontiguousarray(np.ma.getdata(source),
                                dtype=dtype.newbyteorder("=")).ravel()
    if dtype.kind == "f" and dtype.itemsize == 2:  # float16: its keys
        keys = _keys(np.ma.MaskedArray(data, np.ma.getmaskarray(source)
                                       .ravel()) if masked else data, dtype)
        counts = np.bincount(keys, minlength=_BINS)
        ranks = _ranks(percents, int(keys.size))
        found = np.searchsorted(np.cumsum(counts), ranks, side="right")
        return tuple(_value(int(k), dtype) for k in found)
    if dtype.itemsize == 2:
        keys = data.view(np.uint16)
        if masked:
            keys = keys[~np.ma.getmaskarray(source).ravel()]
        counts = np.bincount(keys, minlength=_BINS)
        if dtype.kind == "i":  # int16 in order: the sign bit flipped
            counts = np.roll(counts, _BINS // 2)
        ranks = _ranks(percents, int(keys.size))
        found = np.searchsorted(np.cumsum(counts), ranks, side="right")
        return tuple(_value(int(k), dtype) for k in found)
    if masked:
        data = data[~np.ma.getmaskarray(source).ravel()]
    if data.size >= _SAMPLED_FROM:
        found = _sample_select(data, percents)
        if found is not None:
            return found
    # A finite sum: every value finite, with no mask to build (a sum of
    # finite values that overflows takes the longer way).
    with np.errstate(over="ignore", invalid="ignore"):
        finite = bool(np.isfinite(np.add.reduce(data)))
    values = data.copy() if finite else data[np.isfinite(data)]
    ranks = _ranks(percents, values.size)
    values.partition(sorted(set(ranks)))
    return tuple(_signed(values[r], r, values) for r in ranks)


def _signed(value, rank, values):
    """`value`, found at `rank` of the counted `values`, with the sign a
    zero has there: -0.0 ranks below +0.0, which compare equal."""
    if value == 0:
        below = int(np.count_nonzero(values < 0))
        negative = int(np.count_nonzero((values == 0) & np.signbit(values)))
        value = values.dtype.type(-0.0 if below <= rank < below + negative
                                  else 0.0)
    return value.item()


# Floats of at least this many elements are selected from a sample's
# brackets, in parallel blocks of _BLOCK; the sample has _SAMPLE elements.
_SAMPLED_FROM, _BLOCK, _SAMPLE = 1 << 20, 1 << 18, 1 << 16


def _sample_select(data, percents):
    """The values at `percents` of the finite elements of the float array
    `data`, by brackets from a sample: the elements below each bracket are
    counted and those inside it kept, block by block on all usable cores,
    and only those are partitioned. None where a rank falls outside its
    bracket (a sample that misled), for the full partition to settle."""
    import os
    from concurrent.futures import ThreadPoolExecutor
    step = max(data.size // _SAMPLE, 1)
    sample = data[::step]
    sample = np.sort(sample[np.isfinite(sample)])
    if sample.size < 64:
        return None
    margin = 4 * int(math.sqrt(sample.size)) + 8
    brackets = []
    for p in percents:
        at = int(fractions.Fraction(repr(p)) * (sample.size - 1) // 100)
        brackets.append((sample[max(at - margin, 0)],
                         sample[min(at + margin, sample.size - 1)]))
    starts = range(0, data.size, _BLOCK)

    def block(start):
        part = data[start:start + _BLOCK]
        counts = [int(np.count_nonzero(np.isfinite(part)))]
        inside = []
        for lo, hi in brackets:
            counts.append(int(np.count_nonzero(part < lo)) -
                          int(np.count_nonzero(part == -np.inf)))
            inside.append(part[(part >= lo) & (part <= hi)])
        return counts, inside

    try:
        workers = len(os.sched_getaffinity(0)) or 1
    except AttributeError:
        workers = os.cpu_count() or 1
    with ThreadPoolExecutor(min(workers, len(starts))) as pool:
        parts = list(pool.map(block, starts))
    ranks = _ranks(percents, sum(c[0] for c, _ in parts))
    out = []
    for i, rank in enumerate(ranks):
        below = sum(c[i + 1] for c, _ in parts)
        inside = np.concatenate([p[i] for _, p in parts])
        if not below <= rank < below + inside.size:
            return None
        inside.partition(rank - below)
        value = inside[rank - below]
        if value == 0:  # every zero is inside: their signs counted there
            negative = below + int(np.count_nonzero(inside < 0))
            zeros = int(np.count_nonzero((inside == 0) & np.signbit(inside)))
            value = inside.dtype.type(-0.0 if negative <= rank <
                                      negative + zeros else 0.0)
        out.append(value.item())
    return tuple(out)


def _is_dask(source):
    module = sys.modules.get("dask.array")
    return module is not None and isinstance(source, module.Array)


def data_window(source, low=0, high=100, **compute):
    """The window of two percentiles of the data.

    Parameters
    ----------
    source : numpy, masked or Dask array of uint16, int16, float16,
        float32 or float64
        The data. Counted are the elements that are not masked and, for
        floats, finite.
    low, high : real numbers in [0, 100]
        The percentiles. The defaults give (minimum, maximum); (0.35, 99.65)
        leaves 0.35% of the counted elements below the window and as many
        above. The value at percentile p of n counted elements is the one
        of rank floor(p (n - 1) / 100), p taken as its shortest decimal.
    **compute
        Keywords for dask.compute (scheduler=..., pool=...) when `source`
        is a Dask array, computed here one pass per 16 bits of its values.

    Returns
    -------
    tuple of two Python numbers
        The values at `low` and `high` (int for integer data), each one of
        the data's own values.

    Raises
    ------
    TypeError
        For another dtype, or a percentage that is no number.
    ValueError
        For a percentage outside [0, 100], or when no element counts.
    """
    dtype = np.dtype(source.dtype)
    if dtype.newbyteorder("=") not in _KEYS:
        raise TypeError(f"lumbyte.data_window: unsupported dtype {dtype}")
    percents = []
    for p in (low, high):
        try:
            if isinstance(p, (str, bytes)):
                raise TypeError
            p = float(p)
        except (TypeError, ValueError, OverflowError):
            raise TypeError(f"lumbyte.data_window: percentile {p!r} is not "
                            "a number") from None
        if not 0 <= p <= 100:
            raise ValueError(f"lumbyte.data_window: percentile {p} is not "
                             "between 0 and 100")
        percents.append(p)
    if not _is_dask(source):
        return _in_memory(source, dtype, percents)
    import dask
    blocks = source.to_delayed().ravel()

    def histograms(shift, prefix):
        parts = [dask.delayed(_count)(b, dtype, shift, prefix)
                 for b in blocks]
        return dask.compute(sum(parts), **compute)[0] if parts else \
            np.zeros(_BINS, dtype=np.intp)
    cache = {}

    def cached(shift, prefix):  # both ranks share the first pass
        if (shift, prefix) not in cache:
            cache[shift, prefix] = histograms(shift, prefix)
        return cache[shift, prefix]

    bits = _KEYS[dtype.newbyteorder("=")][1]
    ranks = _ranks(percents, int(cached(bits - 16, None).sum()))
    keys = _select(cached, ranks, dtype)
    return tuple(_value(k, dtype) for k in keys)


def zscale(source, offset=0, **compute):
    """astropy's ZScaleInterval of the Dask array `source` (its values plus
    `offset`): its samples taken as it takes them, every stride-th of the
    counted values in C order, without holding the array in memory; as
    [low, high], or None when no element counts."""
    import dask
    from astropy.visualization import ZScaleInterval
    interval = ZScaleInterval()
    blocks = source.ravel().to_delayed().ravel()
    sizes = dask.compute(*[dask.delayed(_counted_size)(b) for b in blocks],
                         **compute)
    total = sum(sizes)
    if total == 0:
        return None
    stride = int(max(1.0, total / interval.n_samples))
    wanted = np.arange(0, total, stride)[:interval.n_samples]
    starts = np.cumsum((0,) + tuple(sizes))
    picks = []
    for block, start, stop in zip(blocks, starts[:-1], starts[1:]):
        here = wanted[(wanted >= start) & (wanted < stop)] - start
        if here.size:
            picks.append(dask.delayed(_counted_at)(block, here))
    samples = np.concatenate(dask.compute(*picks, **compute))
    if offset:
        samples = samples.astype(np.float64) + offset
    low, high = interval.get_limits(samples)
    return [float(low), float(high)]


def _counted_size(block):
    return counted(block).size


def _counted_at(block, where):
    return counted(block)[where]


def physical_bounds(sides, values, offset=0, **compute):
    """The physical bounds [low, high] of the window `sides` ([(kind,
    value)]: "=" a physical value, "%" a percentile, "zscale") for the Dask
    array `values` (the physical values less `offset`): the data's
    percentiles or zscale worked out, one pass over the data per 16 bits
    of its values (two for zscale). None when the window is taken from the
    data and no element counts."""
    bounds = [value for _, value in sides]
    wanted = [i for i, (kind, _) in enumerate(sides) if kind == "%"]
    if sides[0][0] == "zscale":
        return zscale(values, offset, **compute)
    if wanted:
        try:
            found = data_window(values, bounds[wanted[0]], bounds[wanted[-1]],
                                **compute)
        except ValueError as error:
            if "no element counts" in str(error):
                return None
            raise
        for i, value in zip(wanted, found):
            bounds[i] = value + offset
    return bounds


def from_data(sides):
    """Whether a side of `sides` is taken from the data."""
    return any(kind != "=" for kind, _ in sides)


def clipped_exactly(window, offset):
    """Whether `window` gives values held less `offset` (as uint16: offset
    to offset + 65535) the same bytes when those beyond int16 are clipped
    to its ends: where its results there are already those of the ends
    (saturated), by the exact rule."""
    low, high = (fractions.Fraction(b) for b in window)

    def exact(x):
        step = 255 * (x - low) / (high - low) + fractions.Fraction(1, 2)
        return min(max(math.floor(step), 0), 255)

    top = offset + 65535
    return (offset >= -32768 or exact(offset) == exact(-32768)) and \
        (top <= 32767 or exact(top) == exact(32767))


def as_int16(block, offset):
    """`block` held less `offset`, as int16 values clipped to its range."""
    values = block.astype(np.int32)
    values += offset
    np.clip(values, -32768, 32767, out=values)
    return values.astype(np.int16)


def step(block, level, offset=0):
    """The bytes of a degenerate window at physical `level` (its two sides
    equal): 0 for values up to it and for those not counted, 255 above."""
    data = np.ma.getdata(block)
    above = (data > level - offset) if data.dtype.kind != "f" else \
        (np.nan_to_num(data, nan=-np.inf) > level - offset)
    out = np.where(above, np.uint8(255), np.uint8(0))
    out[np.ma.getmaskarray(block)] = 0
    return out
