# SPDX-License-Identifier: Apache-2.0
"""to_rgba: samples to RGBA pixels through a colour map, in the library's
one pass (the byte of each element looked up in a table of 256 colours).
"""

import functools

import numpy as np

from .regions import RULE_FIXED, RULE_WINDOW, convert

_INSTALL = ("matplotlib is not installed; on Debian or Ubuntu: "
            "apt-get install python3-matplotlib")


def _grey():
    table = np.empty((256, 4), dtype=np.uint8)
    table[:, :3] = np.arange(256, dtype=np.uint8)[:, None]
    table[:, 3] = 255
    return table


def colour_table(colormap):
    """(table, bad): the (256, 4) uint8 table of `colormap` and the colour of
    masked elements. `colormap` is None (grey, opaque), a (256, 4) uint8
    table (bad: transparent black), a matplotlib Colormap or the name of
    one: its colours at the bytes 0..255, cmap(byte, bytes=True)."""
    if colormap is None:
        return _grey(), np.zeros(4, dtype=np.uint8)
    if isinstance(colormap, np.ndarray):
        if colormap.dtype != np.uint8 or colormap.shape != (256, 4):
            raise ValueError(f"lumbyte.to_rgba: a colour table must be a "
                             f"(256, 4) uint8 array, not {colormap.shape} "
                             f"{colormap.dtype}")
        return np.ascontiguousarray(colormap), np.zeros(4, dtype=np.uint8)
    if isinstance(colormap, str):
        try:
            import matplotlib
        except ImportError:
            raise ImportError(f"lumbyte.to_rgba: the colour map "
                              f"{colormap!r} needs matplotlib: "
                              f"{_INSTALL}") from None
        try:
            colormap = matplotlib.colormaps[colormap]
        except KeyError:
            raise ValueError(f"lumbyte.to_rgba: matplotlib has no colour "
                             f"map {colormap!r}") from None
    if not callable(colormap) or not hasattr(colormap, "N"):
        raise TypeError(f"lumbyte.to_rgba: colormap must be a matplotlib "
                        f"Colormap, its name, or a (256, 4) uint8 array, not "
                        f"{type(colormap).__name__}")
    # Indices as int, whose range holds matplotlib's own for over, under
    # and bad: colour b is what cmap(b, bytes=True) gives the byte b.
    table = np.ascontiguousarray(
        colormap(np.arange(256), bytes=True), dtype=np.uint8)
    bad = np.asarray(colormap(np.ma.masked_all(1, dtype=int), bytes=True),
                     dtype=np.uint8).reshape(4)
    return table, bad


def to_rgba(lumbyte, source, window=None, colormap=None, out=None):
    """The body of lumbyte.to_rgba (see its documentation there)."""
    table, bad = colour_table(colormap)
    return _to_rgba(lumbyte, source, window, table, bad, out)


def _block(block, lumbyte=None, window=None, table=None, bad=None):
    return _to_rgba(lumbyte, block, window, table, bad, None)


def _to_rgba(lumbyte, source, window, table, bad, out):
    dask_array = lumbyte._dask_array_type()
    if dask_array is not None and isinstance(source, dask_array):
        if out is not None:
            raise TypeError("lumbyte.to_rgba: out cannot be used with a "
                            "dask array; store the result instead")
        lumbyte._function_for(source.dtype, window)
        if window is not None:
            window = lumbyte._checked_window(window, source.dtype)
        return source.map_blocks(
            functools.partial(_block, lumbyte=lumbyte, window=window,
                              table=table, bad=bad),
            dtype=np.uint8, new_axis=source.ndim,
            chunks=source.chunks + ((4,),),
            meta=np.empty((0,) * (source.ndim + 1), dtype=np.uint8),
            name="lumbyte-to_rgba-" + source.name)
    mask = None
    if np.ma.isMaskedArray(source):
        mask = np.ma.getmaskarray(source)
        source = np.ma.getdata(source)
    source = np.asarray(source)
    lumbyte._function_for(source.dtype, window)
    if window is not None:
        window = lumbyte._checked_window(window, source.dtype)
    shape = source.shape + (4,)
    if out is None:
        out = np.empty(shape, dtype=np.uint8)
    else:
        lumbyte._check_out(out, source, shape, "to_rgba")
    rule = RULE_FIXED if window is None else RULE_WINDOW
    if out.strides[-1] == 1:
        convert(lumbyte._loaded(), source, out, 4, rule, window,
                         table)
    else:
        pixels = np.empty(shape, dtype=np.uint8)
        convert(lumbyte._loaded(), source, pixels, 4, rule, window,
                         table)
        out[...] = pixels
    if mask is not None and mask.any():
        out[mask] = bad
    return out


# --- the command ---------------------------------------------------------------

def command_colours(name, target_format, writer, display, source):
    """--colormap NAME: the (table, bad colour) for a grey `source` and a
    PNG or TIFF DST, whose writer is set up for RGBA; else Failure."""
    from .errors import Failure
    given = f"--colormap {name}"
    if target_format.name not in ("png", "tiff"):
        raise Failure(f"{given}: RGBA pixels go to a .png or .tif/.tiff "
                      f"DST, not {display}")
    layout = getattr(source, "layout", None) or {}
    kept = layout.get("tiff")
    if kept and kept["samples"] > 1:
        raise Failure(f"{given}: the source has {kept['samples']} samples "
                      "per pixel; a colour map takes grey images")
    shape = tuple(source.shape)
    if 0 in shape or len(shape) < 2 or \
            (target_format.name == "png" and len(shape) != 2):
        want = "height x width" if target_format.name == "png" else \
            "at least height x width"
        raise Failure(f"{display}: RGBA pixels need a grey image of {want}; "
                      f"the source is {shape}")
    try:
        table, bad = colour_table(name)
    except (ImportError, ValueError) as error:
        raise Failure(f"{given}: {str(error).split(': ', 1)[-1]}") from None
    if target_format.name == "tiff":
        options = {"photometric": "rgb", "extrasamples": ["unassalpha"]}
        if kept and None not in kept["resolution"]:
            options.update(resolution=kept["resolution"],
                           resolutionunit=kept["resolutionunit"])
        writer.options = options
    return table, bad


def command_result(lumbyte, values, window, colours, chunks):
    """The command's lazy RGBA result, in the blocks the writer takes."""
    table, bad = colours
    converted = _to_rgba(lumbyte, values, window, table, bad, None)
    if chunks.write is not None and chunks.write != chunks.read:
        converted = converted.rechunk(tuple(chunks.write) + (4,))
    return converted


def _painted(block, table=None, bad=None):
    pixels = table[np.ma.getdata(block)]
    mask = np.ma.getmask(block)
    if mask is not np.ma.nomask and mask.any():
        pixels[mask] = bad
    return pixels


def command_painted(converted, colours, chunks):
    """The command's lazy RGBA result from its bytes (`converted`, masked
    where the source is), for what the library's one pass does not cover:
    a source's own window, an inversion, a stretch, a step."""
    table, bad = colours
    painted = converted.map_blocks(
        functools.partial(_painted, table=table, bad=bad), dtype=np.uint8,
        new_axis=converted.ndim, chunks=converted.chunks + ((4,),),
        meta=np.empty((0,) * (converted.ndim + 1), dtype=np.uint8))
    if chunks.write is not None and chunks.write != chunks.read:
        painted = painted.rechunk(tuple(chunks.write) + (4,))
    return painted
