#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""lumbyte.to_uint8 against the fastest plain-numpy expression of the same
rule (and OpenCV's saturating multiply into CV_8U when python3-opencv is
installed), and through a window against the numpy expression a user
writes for one, as ratios in one run: medians of interleaved repetitions,
the order alternating.

    python3 python/benchmarks/bench.py [--quick]   (with lumbyte installed)

Then views (a strided region of a larger image, one channel of RGB, a
Fortran-order image) against the contiguous array of as many elements, and
to_rgba against matplotlib's Normalize + cmap(..., bytes=True) on a
4096 x 4096 float32 image (when python3-matplotlib is installed).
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


def numpy_real16(x, out):
    # float16 values by the float32 rule: widened first, as the library does.
    numpy_real(x.astype(np.float32), out)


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


# dtype -> (the data's range, a window inside it), as display data has them:
# physical units, a 12-bit camera, CT values.
WINDOWED = {np.float32: ((-200.0, 500.0), (-100.0, 400.0)),
            np.float64: ((-200.0, 500.0), (-100.0, 400.0)),
            np.uint16: ((0, 4095), (100, 4000)),
            np.int16: ((-1024, 3071), (-160, 240))}


def numpy_window(window):
    low, high = window

    def convert(x, out):  # what a user writes
        out[...] = np.clip((x - low) * (255 / (high - low)) + 0.5, 0,
                           255).astype(np.uint8)
    return convert


def windowed_sample(dtype, n, rng):
    (low, high), _ = WINDOWED[dtype]
    if np.dtype(dtype).kind == "f":
        return rng.uniform(low, high, size=n).astype(dtype)
    return rng.integers(low, high, size=n, endpoint=True).astype(dtype)


def compare(variants, x, out, n):
    """{name: median seconds}, the variants interleaved, order alternating."""
    repetitions = 5 if n > (8 << 20) else 30
    results = {name: [] for name in variants}
    names = list(variants)
    for round_ in range(6):
        order = names if round_ % 2 == 0 else names[::-1]
        for name in order:
            variants[name](x, out)  # wakes the pool after a pause
            results[name].append(
                median_seconds(variants[name], x, out, repetitions))
    return {name: statistics.median(v) for name, v in results.items()}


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
        for dtype in (np.float32, np.float64, np.uint16, np.float16):
            x = sample(dtype, n, rng)
            out = np.empty(n, dtype=np.uint8)
            plain = {np.uint16: numpy_uint16, np.float16: numpy_real16}.get(
                dtype, numpy_real)

            def ours(x, out):
                lumbyte.to_uint8(x, out=out)
            variants = {"lumbyte": ours, "numpy": plain}
            if opencv:
                variants["opencv"] = opencv
            # Same bytes first (OpenCV rounds by its own rule: not compared).
            expected = np.empty_like(out)
            plain(x, expected)
            np.testing.assert_array_equal(lumbyte.to_uint8(x), expected)
            t = compare(variants, x, out, n)
            line = f"{n:>9}  {np.dtype(dtype).name:<7}  {t['numpy'] / t['lumbyte']:>14.1f}x"
            if opencv:
                line += f"  {t['opencv'] / t['lumbyte']:>17.1f}x"
            print(line)
    print("\nthrough a window: the numpy expression / lumbyte")
    print("elements  dtype    window          numpy / lumbyte")
    for n in sizes:
        for dtype, (_, window) in WINDOWED.items():
            x = windowed_sample(dtype, n, rng)
            out = np.empty(n, dtype=np.uint8)

            def ours(x, out, window=window):
                lumbyte.to_uint8(x, out=out, window=window)
            t = compare({"lumbyte": ours, "numpy": numpy_window(window)},
                        x, out, n)
            print(f"{n:>9}  {np.dtype(dtype).name:<7}  {str(window):<14}  "
                  f"{t['numpy'] / t['lumbyte']:>14.1f}x")
    views_and_colours(quick)


def views_and_colours(quick):
    rng = np.random.default_rng(1)
    side = 1024 if quick else 4096
    image = rng.integers(0, 65536, size=(side, 4 * side), dtype=np.uint16)
    flat = np.ascontiguousarray(image[:, :side])
    rgb = rng.integers(0, 65536, size=(side, side, 3), dtype=np.uint16)
    out = np.empty((side, side), dtype=np.uint8)
    print(f"\nviews of {side} x {side} uint16: view / contiguous (above 1: "
          "the view is slower)")
    for name, view in (("region of a 4x wider image", image[:, :side]),
                       ("one channel of RGB", rgb[:, :, 1]),
                       ("rows bottom up", image[::-1, :side]),
                       ("Fortran order", np.asfortranarray(flat))):
        t = compare({"view": lambda x, o, v=view: lumbyte.to_uint8(v, out=o),
                     "flat": lambda x, o: lumbyte.to_uint8(flat, out=o)},
                    None, out, side * side)
        print(f"  {name:<28} {t['view'] / t['flat']:>6.2f}")
    try:
        import matplotlib
        from matplotlib.colors import Normalize
    except ImportError:
        print("\nto_rgba: no python3-matplotlib to compare with")
        return
    cmap = matplotlib.colormaps["viridis"]
    x = rng.uniform(-0.1, 1.1, size=(side, side)).astype(np.float32)
    pixels = np.empty((side, side, 4), dtype=np.uint8)
    norm = Normalize(0, 1)

    def theirs(x, o):
        o[...] = cmap(norm(x), bytes=True)

    def ours(x, o):
        lumbyte.to_rgba(x, window=(0, 1), colormap=cmap, out=o)
    t = compare({"lumbyte": ours, "matplotlib": theirs}, x, pixels,
                side * side)
    print(f"\nto_rgba, {side} x {side} float32, viridis: matplotlib / "
          f"lumbyte {t['matplotlib'] / t['lumbyte']:.1f}x (goal 20)")


if __name__ == "__main__":
    main()
