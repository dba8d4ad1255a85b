#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""lumbyte.to_uint8 against the fastest plain-numpy expression of the same
rule (and OpenCV's saturating multiply into CV_8U when python3-opencv is
installed), as ratios in one run: medians of interleaved repetitions, the
order alternating.

    python3 python/benchmarks/bench.py [--quick]   (with lumbyte installed)
"""

import statistics
import sys
import time

import numpy as np

import lumbyte


def numpy_real(x, out):
    # The same rule in the source's own precision: fmax takes NaN to 0.
    t = x.dtype.type
    v = np.multiply(x, t(255))
    np.add(v, t(0.5), out=v)
    np.fmax(v, t(0), out=v)
    np.minimum(v, t(255), out=v)
    out[...] = v  # truncating cast, in range


def numpy_uint16(x, out):
    # floor((2x + 257) / 514) in 32-bit integers: the rule's closed form.
    w = x.astype(np.uint32)
    w <<= 1
    w += 257
    w //= 514
    out[...] = w


def opencv_variant():
    # OpenCV 4.6's Python has no Mat.convertTo; cv2.multiply by a scalar into
    # CV_8U runs the same saturating scale-and-round (rounding half to even,
    # so its bytes are not compared).
    try:
        import cv2
    except ImportError:
        return None

    def convert(x, out):
        scale = 1 / 257 if x.dtype == np.uint16 else 255.0
        out[...] = cv2.multiply(x, scale, dtype=cv2.CV_8U).reshape(-1)
    return convert


def sample(dtype, n, rng):
    if dtype == np.uint16:
        return rng.integers(0, 65536, size=n).astype(np.uint16)
    return rng.uniform(-0.1, 1.1, size=n).astype(dtype)


def median_seconds(function, x, out, repetitions):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        function(x, out)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    quick = "--quick" in sys.argv
    rng = np.random.default_rng(0)
    sizes = [64 << 10, 2 << 20] if quick else [64 << 10, 2 << 20, 64 << 20]
    opencv = opencv_variant()
    print(f"lumbyte {lumbyte.version} from {lumbyte.library_path}")
    print("elements  dtype    numpy / lumbyte" +
          ("   opencv / lumbyte" if opencv else "   (no python3-opencv)"))
    for n in sizes:
        for dtype in (np.float32, np.float64, np.uint16):
            x = sample(dtype, n, rng)
            out = np.empty(n, dtype=np.uint8)
            plain = numpy_uint16 if dtype == np.uint16 else numpy_real

            def ours(x, out):
                lumbyte.to_uint8(x, out=out)
            variants = {"lumbyte": ours, "numpy": plain}
            if opencv:
                variants["opencv"] = opencv
            # Same bytes first (OpenCV rounds by its own rule: not compared).
            expected = np.empty_like(out)
            plain(x, expected)
            np.testing.assert_array_equal(lumbyte.to_uint8(x), expected)
            repetitions = 5 if n > (8 << 20) else 30
            results = {name: [] for name in variants}
            names = list(variants)
            for round_ in range(6):
                order = names if round_ % 2 == 0 else names[::-1]
                for name in order:
                    variants[name](x, out)  # wakes the pool after a pause
                    results[name].append(
                        median_seconds(variants[name], x, out, repetitions))
            t = {name: statistics.median(v) for name, v in results.items()}
            line = f"{n:>9}  {np.dtype(dtype).name:<7}  {t['numpy'] / t['lumbyte']:>14.1f}x"
            if opencv:
                line += f"  {t['opencv'] / t['lumbyte']:>17.1f}x"
            print(line)


if __name__ == "__main__":
    main()
