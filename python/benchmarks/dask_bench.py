#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""lumbyte on Dask, as ratios within one run (medians of rounds whose order
alternates):

1. a 2 GiB float32 dask array in memory, threaded scheduler: to_uint8 on
   it (computed, or stored into one array) against to_uint8 on the numpy
   array, Dask's own expression of the rule and map_blocks with the plain
   numpy expression; and the two halves of .compute() on their own, the
   blocks' tasks and Dask's concatenation of their results on one thread;
2. a uint16 zarr-to-zarr job with the lumbyte command, in process and on a
   LocalCluster: wall time, GB/s read, and the conversion's share of it (the
   time of one in-memory to_uint8 of the whole source over the job's);
3. worker layouts for that job: 1 process x N threads, N x 1 and 2 x N/2.

    python3 python/benchmarks/dask_bench.py [--quick] [--memory-only]
                                  (with lumbyte and python3-dask,
                                   -distributed, -zarr)
"""

import contextlib
import io
import logging
import os
import shutil
import statistics
import sys
import tempfile
import time

import numpy as np

import lumbyte
from lumbyte import cli

import dask
import dask.array as da
from dask.array.core import concatenate3
import distributed
import zarr

QUICK = "--quick" in sys.argv
CORES = os.cpu_count() or 1


def rounds(variants, run, count):
    """Median seconds of each variant over `count` rounds, order alternating."""
    times = {name: [] for name in variants}
    names = list(variants)
    for round_ in range(count):
        for name in (names if round_ % 2 == 0 else names[::-1]):
            start = time.perf_counter()
            run(variants[name])
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}


# --- 1. in memory ------------------------------------------------------------

def dask_expression(x):
    # What a user would write for the float32 rule with Dask's own functions.
    v = x * np.float32(255) + np.float32(0.5)
    v = da.where(da.isnan(v), np.float32(0), v)
    return da.clip(v, 0, 255).astype(np.uint8)


def numpy_block(x):
    t = x.dtype.type
    v = np.multiply(x, t(255))
    np.add(v, t(0.5), out=v)
    np.fmax(v, t(0), out=v)  # NaN to 0
    np.minimum(v, t(255), out=v)
    return v.astype(np.uint8)


def in_memory():
    n = (64 << 20) if QUICK else (512 << 20)  # 2 GiB of float32
    rng = np.random.default_rng(0)
    data = np.empty(n, dtype=np.float32)
    step = 1 << 24
    for i in range(0, n, step):
        data[i:i + step] = rng.uniform(-0.1, 1.1, size=min(step, n - i))
    data[::1001] = np.nan
    plain = data.reshape(-1, 4096)
    x = da.from_array(plain, chunks=(2048, 4096))  # 32 MiB
    out = np.empty(x.shape, dtype=np.uint8)
    results = {"lumbyte": lumbyte.to_uint8(x),
               "dask expression": dask_expression(x),
               "map_blocks numpy": x.map_blocks(numpy_block,
                                                dtype=np.uint8)}
    reference = lumbyte.to_uint8(data).reshape(x.shape)
    for name, result in results.items():  # the same bytes first
        da.store(result, out, lock=False, scheduler="threads")
        np.testing.assert_array_equal(out, reference, err_msg=name)
    # .compute() is the blocks' tasks, then Dask's concatenation of them
    # on one thread: each timed on its own.
    computed = results["lumbyte"]
    graph = dict(dask.base.collections_to_dsk([computed]))
    blocks = dask.threaded.get(graph, computed.__dask_keys__())
    variants = {
        "numpy array": lambda: lumbyte.to_uint8(plain),
        "dask, blocks only": lambda: dask.threaded.get(
            graph, computed.__dask_keys__()),
        "dask's concatenation": lambda: concatenate3(blocks),
        "numpy array, out=": lambda: lumbyte.to_uint8(plain, out=out),
        "dask, compute()": lambda: results["lumbyte"].compute(
            scheduler="threads"),
        "dask, store()": lambda: da.store(results["lumbyte"], out,
                                          lock=False, scheduler="threads"),
        "dask expression": lambda: da.store(results["dask expression"], out,
                                            lock=False, scheduler="threads"),
        "map_blocks numpy": lambda: da.store(results["map_blocks numpy"],
                                             out, lock=False,
                                             scheduler="threads")}
    t = rounds(variants, lambda job: job(), 7)
    print(f"1. {data.nbytes / 2**30:.2f} GiB float32 in memory, 32 MiB "
          f"blocks, threaded scheduler ({CORES} threads): to_uint8 on the "
          "numpy array, then on the dask array (computed or stored into "
          "one array), and Dask's own expressions of the rule")
    for name, seconds in t.items():
        print(f"   {name:<20} {seconds / t['numpy array']:5.2f}x the numpy "
              "call's time")


# --- 2 and 3. zarr to zarr ---------------------------------------------------

def make_source(folder):
    planes = 64 if QUICK else 512
    z = zarr.open_array(os.path.join(folder, "in.zarr"), mode="w",
                        shape=(planes, 1024, 1024), chunks=(4, 1024, 1024),
                        dtype=np.uint16)
    rng = np.random.default_rng(1)
    ramp = np.linspace(0, 60000, 1024 * 1024).astype(np.uint16).reshape(
        1024, 1024)
    for i in range(0, planes, 16):  # an image with noise: compresses some
        z[i:i + 16] = ramp + rng.integers(0, 4096, size=(16, 1024, 1024),
                                          dtype=np.uint16)
    return z.store.path, z.nbytes


def run_command(source, target, scheduler=None):
    argv = [source, target, "--overwrite"]
    if scheduler:
        argv += ["--scheduler", scheduler]
    with contextlib.redirect_stdout(io.StringIO()) as out:
        assert cli.main(argv) == 0
    return out.getvalue()


@contextlib.contextmanager
def cluster(processes, threads):
    with distributed.LocalCluster(n_workers=processes,
                                  threads_per_worker=threads, processes=True,
                                  host="127.0.0.1",
                                  dashboard_address="127.0.0.1:0",
                                  worker_dashboard_address="127.0.0.1:0",
                                  silence_logs=logging.ERROR) as c:
        yield c.scheduler_address


def zarr_jobs(folder):
    source, nbytes = make_source(folder)
    target = os.path.join(folder, "out.zarr")
    # The conversion alone: the whole source in memory, one call.
    whole = zarr.open_array(source, mode="r")[...]
    out = np.empty(whole.shape, dtype=np.uint8)
    convert = rounds({"convert": None},
                     lambda _: lumbyte.to_uint8(whole, out=out), 5)["convert"]
    whole = out = None  # free them before the runs
    print(f"2. uint16 zarr to zarr with the lumbyte command, "
          f"{nbytes / 2**30:.2f} GiB in 8 MiB chunks (Blosc); the "
          f"conversion alone, in memory: {convert:.3f} s")
    half = max(CORES // 2, 1)
    with cluster(2, half) as address:
        layouts = {"in process": None, f"LocalCluster 2 x {half}": address}
        for where in layouts.values():
            run_command(source, target, where)  # warm
        t = rounds(layouts, lambda where: run_command(source, target, where),
                   3 if QUICK else 5)
    for where, seconds in t.items():
        print(f"   {where:<22} {seconds:6.2f} s  {nbytes / seconds / 1e9:5.2f}"
              f" GB/s read; the conversion {convert / seconds:4.0%} of it")

    print(f"3. the same job on LocalClusters of {CORES} cores "
          "(processes x threads)")
    shapes = [(1, CORES), (CORES, 1), (2, max(CORES // 2, 1))]
    with contextlib.ExitStack() as stack:  # all up at once, run in turn
        addresses = {shape: stack.enter_context(cluster(*shape))
                     for shape in shapes}
        for address in addresses.values():
            run_command(source, target, address)  # warm
        t = rounds(addresses, lambda address: run_command(source, target,
                                                          address), 4)
    best = min(t.values())
    for (processes, threads), seconds in t.items():
        print(f"   {processes:>2} x {threads:<2}  {seconds:6.2f} s  "
              f"{nbytes / seconds / 1e9:5.2f} GB/s  {seconds / best:4.2f}x "
              "the best time")


def main():
    logging.getLogger("distributed").setLevel(logging.ERROR)
    print(f"lumbyte {lumbyte.version}, dask {dask.__version__}, "
          f"{CORES} cores")
    in_memory()
    if "--memory-only" in sys.argv:
        return
    folder = tempfile.mkdtemp(prefix="lumbyte-bench-")
    try:
        zarr_jobs(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
