# SPDX-License-Identifier: Apache-2.0
"""lumbyte.to_uint8 on dask arrays: lazy, chunk for chunk, and the bytes of
the in-memory conversion on every scheduler."""

import os
import subprocess
import sys

import numpy as np
import pytest

import lumbyte
from samples import sample

da = pytest.importorskip("dask.array")


def sample_of(dtype, shape, seed=0):
    if dtype == np.int16:
        rng = np.random.default_rng(seed)
        return rng.integers(-32768, 32768, size=shape).astype(dtype)
    return sample(dtype, shape, seed)


# Windows: each dtype through one of its own, an inverted one for two.
WINDOWS = {np.float32: (1.1, -0.1), np.float64: (0.25, 0.75),
           np.uint16: (100.5, 40000), np.int16: (240, -160)}


# Shapes with irregular chunks (and a size-1 block) in more than one axis.
CASES = [
    ((37,), ((10, 20, 7),)),
    ((9, 11), ((3, 1, 5), (7, 4))),
    ((6, 10, 12), ((4, 2), (1, 9), (5, 5, 2))),
    ((3, 4, 5, 6), ((1, 2), (4,), (2, 3), (6,))),
]
DTYPES = [np.float32, np.float64, np.uint16, np.int16]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape, chunks", CASES, ids=lambda c: str(c))
def test_same_chunks_and_bytes_on_the_threaded_scheduler(dtype, shape,
                                                         chunks):
    x = sample_of(dtype, shape)
    for window in (None, WINDOWS[dtype]):
        got = lumbyte.to_uint8(da.from_array(x, chunks=chunks), window=window)
        assert isinstance(got, da.Array)
        assert got.dtype == np.uint8 and got.shape == shape
        assert got.chunks == chunks
        computed = got.compute(scheduler="threads")
        assert isinstance(computed, np.ndarray) and computed.dtype == np.uint8
        np.testing.assert_array_equal(computed,
                                      lumbyte.to_uint8(x, window=window))


def test_the_multiprocessing_scheduler_gives_the_same_bytes():
    shape, chunks = CASES[2]
    x = sample(np.float32, shape, seed=3)
    got = lumbyte.to_uint8(da.from_array(x, chunks=chunks))
    np.testing.assert_array_equal(
        got.compute(scheduler="processes", num_workers=2),
        lumbyte.to_uint8(x))


def test_byteswapped_and_non_contiguous_blocks():
    x = sample(np.float64, (8, 12))
    source = da.from_array(x.astype(">f8"), chunks=(3, 5)).T[::2]
    got = lumbyte.to_uint8(source)
    assert got.chunks == source.chunks
    np.testing.assert_array_equal(got.compute(), lumbyte.to_uint8(x.T[::2]))


def test_nothing_is_computed_until_asked():
    calls = []

    def fails(block):
        calls.append(block.shape)
        raise RuntimeError("block read")

    source = da.zeros((8, 8), chunks=4, dtype=np.float32).map_blocks(
        fails, meta=np.empty((0, 0), dtype=np.float32))
    result = lumbyte.to_uint8(source)
    assert calls == [] and result.dtype == np.uint8
    with pytest.raises(RuntimeError, match="block read"):
        result.compute(scheduler="sync")


def test_bad_dtype_out_and_window_are_refused_at_once():
    with pytest.raises(TypeError, match="float32, float64, uint16, int16"):
        lumbyte.to_uint8(da.zeros(4, dtype=np.int32, chunks=2))
    for window, message in [((0, 0), "differ"), ((np.nan, 1), "nan"),
                            ((0, 1e-40), "too narrow for float32")]:
        with pytest.raises(ValueError, match=message):
            lumbyte.to_uint8(da.zeros(4, dtype=np.float32, chunks=2),
                             window=window)
    source = da.zeros(4, dtype=np.float32, chunks=2)
    out = np.zeros(4, dtype=np.uint8)
    with pytest.raises(TypeError, match="dask"):
        lumbyte.to_uint8(source, out=out)
    with pytest.raises(TypeError, match="dask"):
        lumbyte.to_uint8(source, out=da.zeros(4, dtype=np.uint8, chunks=2))


def test_import_loads_no_optional_package():
    code = ("import sys, lumbyte, numpy; lumbyte.to_uint8(numpy.zeros(2)); "
            "print(sorted({m.split('.')[0] for m in sys.modules} & "
            "{'dask', 'distributed', 'zarr', 'tifffile', 'PIL', 'pydicom', "
            "'astropy'}))")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True,
                          text=True, check=True)
    assert done.stdout.strip() == "[]"


@pytest.mark.parametrize("dtype", DTYPES)
def test_a_cluster_of_worker_processes_gives_the_same_bytes(cluster, dtype):
    _, client = cluster
    where = client.run(lambda: os.path.dirname(lumbyte.__file__))
    assert len(where) == 2
    assert set(where.values()) == {os.path.dirname(lumbyte.__file__)}
    pids = client.run(os.getpid)
    assert os.getpid() not in pids.values()
    shape, chunks = CASES[2]
    x = sample_of(dtype, shape, seed=4)
    for window in (None, WINDOWS[dtype]):
        got = client.compute(lumbyte.to_uint8(da.from_array(x, chunks=chunks),
                                              window=window))
        np.testing.assert_array_equal(got.result(),
                                      lumbyte.to_uint8(x, window=window))
