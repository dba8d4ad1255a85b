#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""lumbyte.data_window against numpy's np.percentile(..., method='lower')
(the same ranks) on in-memory arrays, as ratios in one run: medians of
interleaved repetitions, the order alternating.

    python3 python/benchmarks/window_bench.py [--quick]  (lumbyte installed)
"""

import statistics
import sys
import time

import numpy as np

import lumbyte


def data(dtype, n):
    rng = np.random.default_rng(1)
    if np.dtype(dtype).kind in "iu":
        info = np.iinfo(dtype)
        return rng.integers(info.min, info.max, n, endpoint=True) \
            .astype(dtype)
    return (rng.standard_normal(n) * 100).astype(dtype)


def ratio(x, rounds):
    """Median time of numpy's percentile over data_window's."""
    jobs = {"numpy": lambda: np.percentile(x, [1, 99], method="lower"),
            "lumbyte": lambda: lumbyte.data_window(x, 1, 99)}
    times = {k: [] for k in jobs}
    for r in range(rounds):
        for name in (list(jobs) if r % 2 else list(jobs)[::-1]):
            start = time.perf_counter()
            jobs[name]()
            times[name].append(time.perf_counter() - start)
    return statistics.median(times["numpy"]) / \
        statistics.median(times["lumbyte"])


def main():
    quick = "--quick" in sys.argv
    n, rounds = (2_000_000, 3) if quick else (20_000_000, 7)
    print(f"{n} elements, percentiles 1 and 99: numpy's time over "
          "data_window's (> 1: data_window faster)")
    for dtype in (np.float64, np.float32, np.uint16, np.int16):
        print(f"{np.dtype(dtype).name:8} {ratio(data(dtype, n), rounds):.2f}")


if __name__ == "__main__":
    main()
