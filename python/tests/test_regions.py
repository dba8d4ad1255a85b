# SPDX-License-Identifier: Apache-2.0
"""Views read where they lie (lumbyte_region), and to_rgba: every layout
against the contiguous copy, no copy of a memory map under an address-space
limit, colour maps against matplotlib's lookup of the same bytes."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import lumbyte

DTYPES = [np.float32, np.float64, np.uint16, np.int16, np.float16]


def sample(dtype, shape, seed=3):
    rng = np.random.default_rng(seed)
    if np.dtype(dtype).kind in "ui":
        info = np.iinfo(dtype)
        return rng.integers(info.min, info.max + 1, size=shape).astype(dtype)
    x = rng.uniform(-0.2, 1.2, size=shape).astype(dtype)
    x.flat[::11] = np.nan
    return x


def views(base):
    """Views of the (6, 10, 12) array `base`, and arrays made from it."""
    pad = np.zeros(base.size * base.itemsize + 1, dtype=np.uint8)
    unaligned = pad[1:].view(base.dtype).reshape(base.shape)
    unaligned[...] = base
    interleaved = np.stack([base, base[::-1], base * 0], axis=-1)
    return {
        "contiguous": base,
        "fortran": np.asfortranarray(base),
        "strided": base[:, ::2, 1::3],
        "rows bottom up": base[:, ::-1, :],
        "planes and columns reversed": base[::-1, :, ::-1],
        "transposed": base.transpose(2, 0, 1),
        "one channel of (H, W, 3)": interleaved[0, :, :, 1],
        "channels of a stack": interleaved[..., 0],
        "broadcast row": np.broadcast_to(base[0, 0], (7, 12)),
        "1-d strided": base[0, 0, ::3],
        "1-d reversed": base[0, 0, ::-1],
        "0-d": base[2, 3, 4],
        "byte-swapped": base.astype(base.dtype.newbyteorder()),
        "unaligned": unaligned,
        "4-d": base.reshape(2, 3, 10, 12)[:, ::-1, 1:, ::2],
    }


def out_views(shape):
    """(fresh out view, the array whose bytes outside the view must stay)
    pairs of every layout, each filled with 7."""
    backing = np.full(shape + (2,), 7, dtype=np.uint8)
    reversed_ = np.full(shape, 7, dtype=np.uint8)
    return {
        "C": (np.full(shape, 7, dtype=np.uint8), None),
        "fortran": (np.full(shape, 7, dtype=np.uint8, order="F"), None),
        "every other byte": (backing[..., 0], backing),
        "reversed": (reversed_[(slice(None, None, -1),) * len(shape)
                               + (Ellipsis,)], None),
    }


# (window, stretch): fixed, windows either way, and curves through the
# region entry (the last through each dtype's fixed range).
RULES = [(None, None), ((400, -100.5), None), ((0.25, 0.75), None),
         ((0.25, 0.75), "asinh"), ((900, -0.5), ("log", 100)),
         (None, "sqrt")]


@pytest.mark.parametrize("dtype", DTYPES)
def test_every_view_equals_its_contiguous_copy(dtype):
    for name, view in views(sample(dtype, (6, 10, 12))).items():
        view = np.asarray(view)
        copy = np.ascontiguousarray(view, dtype=view.dtype.newbyteorder("="))
        for window, stretch in RULES:
            kw = dict(window=window, stretch=stretch)
            want = lumbyte.to_uint8(copy, **kw)
            got = lumbyte.to_uint8(view, **kw)
            assert got.shape == view.shape and got.flags.c_contiguous
            np.testing.assert_array_equal(got, want, err_msg=(name, stretch))
            for out_name, (out, backing) in out_views(view.shape).items():
                assert lumbyte.to_uint8(view, out=out, **kw) is out
                np.testing.assert_array_equal(
                    out, want, err_msg=f"{name} into {out_name}, {stretch}")
                if backing is not None:
                    assert (backing[..., 1] == 7).all(), (name, out_name)


def test_views_are_read_in_place(monkeypatch):
    """No copy of any native, aligned view whose rows the library can
    step along: numpy's copying functions are not called."""
    base = sample(np.float32, (6, 10, 12))
    want = {name: lumbyte.to_uint8(np.ascontiguousarray(v))
            for name, v in views(base).items()}
    curved = {name: lumbyte.to_uint8(np.ascontiguousarray(v),
                                     window=(0.1, 0.9), stretch="asinh")
              for name, v in views(base).items()}

    def refuse(*args, **kwargs):
        raise AssertionError("the source was copied")

    monkeypatch.setattr(np, "ascontiguousarray", refuse)
    monkeypatch.setattr(np, "copy", refuse)
    copied = {"1-d reversed", "planes and columns reversed",
              "byte-swapped", "unaligned"}
    for name, view in views(base).items():
        if name in copied:
            continue
        np.testing.assert_array_equal(lumbyte.to_uint8(view), want[name],
                                      err_msg=name)
        np.testing.assert_array_equal(
            lumbyte.to_uint8(view, window=(0.1, 0.9), stretch="asinh"),
            curved[name], err_msg=name)


@pytest.mark.skipif(not sys.platform.startswith("linux"),
                    reason="reads its address space from /proc")
def test_a_memory_map_larger_than_the_allowed_memory(tmp_path):
    """A read-only memory map of 1 GiB, a strided view of half its
    elements converted under an address-space limit that leaves no room for
    a copy of the view (which the same process then fails to make)."""
    path = tmp_path / "image.f32"
    with open(path, "wb") as f:  # sparse: reads as zeros
        f.truncate(1 << 30)
    script = textwrap.dedent(f"""
        import resource, numpy as np, lumbyte
        # TBB's threads started, each with its stack
        lumbyte.to_uint8(np.zeros((2048, 2048), np.float32)[:, ::2])
        def mapped():
            with open("/proc/self/status") as f:
                for line in f:
                    if line.startswith("VmSize:"):
                        return int(line.split()[1]) * 1024
        image = np.memmap({str(path)!r}, dtype=np.float32, mode="r",
                          shape=(16384, 16384))
        view = image[::-1, 1::2]                  # 512 MiB of samples
        limit = mapped() + view.size + (256 << 20)  # the result, a margin
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        out = lumbyte.to_uint8(view, window=(-1, 1))
        assert out.shape == (16384, 8192) and (out == 128).all()
        try:
            np.ascontiguousarray(view)
        except MemoryError:
            print("a copy fails")
    """)
    env = dict(os.environ, MALLOC_ARENA_MAX="2")
    done = subprocess.run([sys.executable, "-c", script], env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "a copy fails"


# --- to_rgba -----------------------------------------------------------------

def grey_ramp():
    table = np.zeros((256, 4), dtype=np.uint8)
    table[:, 0] = np.arange(256)
    table[:, 1] = 255 - np.arange(256)
    table[:, 2] = np.arange(256) * 7
    table[:, 3] = np.arange(256) ^ 0x5A
    return table


@pytest.mark.parametrize("dtype", DTYPES)
def test_to_rgba_is_the_table_at_the_bytes(dtype):
    table = grey_ramp()
    for name, view in views(sample(dtype, (6, 10, 12))).items():
        view = np.asarray(view)
        for window in (None, (0.1, 0.9)):
            want = table[lumbyte.to_uint8(view, window=window)]
            got = lumbyte.to_rgba(view, window=window, colormap=table)
            assert got.shape == view.shape + (4,) and got.dtype == np.uint8
            np.testing.assert_array_equal(got, want, err_msg=name)
            out = np.full((4,) + view.shape, 9, dtype=np.uint8)
            pixels = np.moveaxis(out, 0, -1)  # channels far apart
            lumbyte.to_rgba(view, window=window, colormap=table, out=pixels)
            np.testing.assert_array_equal(pixels, want, err_msg=name)
    grey = lumbyte.to_rgba(np.array([0.0, 0.5, 1.0]))
    assert grey.tolist() == [[0, 0, 0, 255], [128, 128, 128, 255],
                             [255, 255, 255, 255]]


def test_to_rgba_masked_elements_get_the_bad_colour():
    x = np.ma.array([[0.0, 0.5], [1.0, 0.25]], mask=[[0, 1], [0, 0]])
    got = lumbyte.to_rgba(x, colormap=grey_ramp())
    assert got[0, 1].tolist() == [0, 0, 0, 0]
    np.testing.assert_array_equal(got[1], grey_ramp()[[255, 64]])


def test_to_rgba_refuses_bad_tables_and_outs():
    x = np.zeros((2, 3), dtype=np.float32)
    for table in (np.zeros((256, 3), np.uint8), np.zeros((255, 4), np.uint8),
                  np.zeros((256, 4), np.float32)):
        with pytest.raises(ValueError, match="256, 4"):
            lumbyte.to_rgba(x, colormap=table)
    with pytest.raises(TypeError, match="Colormap"):
        lumbyte.to_rgba(x, colormap=3)
    with pytest.raises(ValueError, match="shape"):
        lumbyte.to_rgba(x, out=np.zeros((2, 3), np.uint8))
    with pytest.raises(TypeError, match="float32, float64, uint16, int16"):
        lumbyte.to_rgba(np.zeros(3, np.int32))


def test_to_rgba_names_matplotlib_when_it_is_missing(monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    with pytest.raises(ImportError, match="apt-get install python3-matplotlib"):
        lumbyte.to_rgba(np.zeros(3, np.float32), colormap="viridis")
    # A table needs no matplotlib.
    lumbyte.to_rgba(np.zeros(3, np.float32), colormap=grey_ramp())


# matplotlib 3.6 warns about its own over/under indices given uint8 ones.
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("name", ["viridis", "gray", "magma", "coolwarm"])
def test_to_rgba_equals_matplotlib_at_the_bytes(name):
    matplotlib = pytest.importorskip("matplotlib")
    cmap = matplotlib.colormaps[name]
    x = sample(np.float32, (40, 50))
    for window in ((0, 1), (1.1, -0.1)):
        want = cmap(lumbyte.to_uint8(x, window=window), bytes=True)
        for colormap in (name, cmap):
            np.testing.assert_array_equal(
                lumbyte.to_rgba(x, window=window, colormap=colormap), want)
    # Masked: the bad colour. (The bytes as int: given uint8 indices,
    # matplotlib 3.6 stores its bad index 258 in them, which wraps to 2.)
    masked = np.ma.array(x, mask=x > 0.5)
    bytes_ = lumbyte.to_uint8(x, window=(0, 1)).astype(int)
    np.testing.assert_array_equal(
        lumbyte.to_rgba(masked, window=(0, 1), colormap=cmap),
        cmap(np.ma.array(bytes_, mask=x > 0.5), bytes=True))


def test_matplotlib_normalize_bins_by_truncation():
    """cmap(Normalize(0, 1)(x), bytes=True) takes colour floor(256 x)
    (255 at 1) where to_rgba takes round(255 x): on 2^20 evenly spaced
    float32 values in [0, 1], an eighth of them one colour lower and an
    eighth one higher, never further."""
    matplotlib = pytest.importorskip("matplotlib")
    from matplotlib.colors import ListedColormap, Normalize
    # A colour map whose red channel is the index it picks.
    table = np.zeros((256, 4))
    table[:, 0] = np.minimum(np.arange(256) / 255 + 1e-9, 1)  # i as bytes
    index = ListedColormap(table)
    lut = index(np.arange(256, dtype=np.uint8), bytes=True)[:, 0]
    assert (lut == np.arange(256)).all()
    x = np.linspace(0, 1, 1 << 20, dtype=np.float32)
    theirs = index(Normalize(0, 1)(x), bytes=True)[:, 0].astype(int)
    ours = lumbyte.to_uint8(x, window=(0, 1)).astype(int)
    difference = theirs - ours
    counts = {int(d): int((difference == d).sum())
              for d in np.unique(difference)}
    assert set(counts) == {-1, 0, 1}
    assert counts[-1] == counts[1] == 130524, counts
    del matplotlib


def test_to_rgba_of_a_dask_array_is_lazy_and_equal():
    da = pytest.importorskip("dask.array")
    x = sample(np.float32, (30, 40))
    table = grey_ramp()
    lazy = lumbyte.to_rgba(da.from_array(x, chunks=(7, 9)), window=(0, 1),
                           colormap=table)
    assert isinstance(lazy, da.Array) and lazy.shape == (30, 40, 4)
    assert lazy.chunks[-1] == (4,)
    np.testing.assert_array_equal(
        lazy.compute(), lumbyte.to_rgba(x, window=(0, 1), colormap=table))
    failing = da.from_array(x, chunks=10).map_blocks(
        lambda b: 1 / 0, dtype=np.float32)
    lumbyte.to_rgba(failing)  # not computed
    with pytest.raises(TypeError, match="out"):
        lumbyte.to_rgba(da.from_array(x), out=np.zeros((30, 40, 4), np.uint8))


def test_out_interleaved_with_the_source_in_one_buffer():
    """Spans that cross without sharing a byte, which the library refuses:
    converted through copies, the source untouched."""
    pixels = sample(np.uint16, (64, 64, 2))
    source = pixels[..., 0]
    kept = source.copy()
    out = pixels.view(np.uint8)[..., 2]  # the low byte of the other sample
    want = lumbyte.to_uint8(kept)
    assert lumbyte.to_uint8(source, out=out) is out
    np.testing.assert_array_equal(out, want)
    np.testing.assert_array_equal(source, kept)
    shared = pixels.view(np.uint8)[..., 0]  # a byte of the source itself
    with pytest.raises(ValueError, match="overlaps"):
        lumbyte.to_uint8(source, out=shared)
