# SPDX-License-Identifier: Apache-2.0
"""How a conversion is cut into blocks: the blocks it reads (whole storage
units of the source, each decoded once), the blocks it writes (long runs
for a file, whole chunks for a zarr array), from the user's --chunks or
from the source's storage and the output's layout; and what cannot be
planned, refused before any of it is built."""

import math
import os

from . import memory
from .errors import Failure
from .memory import byte_size
from .optional import need

BLOCK_BYTES = 64 << 20       # source bytes a block reads, by default
UNITS_PER_BLOCK = 4096       # and storage units, at most, by default
WRITE_BLOCK_BYTES = 64 << 20  # a file output's blocks, widened to this
# Each block costs the scheduler some kB and a fraction of a ms: beyond
# this many the graph alone takes gigabytes.
MAX_BLOCKS = 1 << 17
MAX_UNITS = MAX_BLOCKS * UNITS_PER_BLOCK


def parse_chunks(text, shape):
    try:
        chunks = tuple(int(c) for c in text.split(","))
    except ValueError:
        raise Failure(f"--chunks {text}: want integers separated by commas") \
            from None
    if len(chunks) != len(shape):
        raise Failure(f"--chunks {text}: {len(chunks)} sizes for "
                      f"{len(shape)} dimensions")
    if any(c < 1 and c != -1 for c in chunks):
        raise Failure(f"--chunks {text}: sizes must be positive (or -1 for "
                      "a whole dimension)")
    return tuple(n if c == -1 else c for c, n in zip(chunks, shape))


def dims(shape):
    return " x ".join(map(str, shape)) or "a scalar"


def count(shape, block):
    """How many blocks of `block` tile `shape`."""
    return math.prod(-(-n // max(b, 1)) for n, b in zip(shape, block))


def grow(unit, shape, itemsize, most=None):
    """Whole `unit`s put together from the last dimension back, so that a
    block is as whole along the trailing dimensions as BLOCK_BYTES and
    `most` units allow; along the first, no more than leaves a few blocks
    for each core."""
    block = [max(1, min(u, n)) for u, n in zip(unit, shape)]
    cores = os.cpu_count() or 1
    for d in reversed(range(len(block))):
        if block[d] >= shape[d]:
            continue
        others = math.prod(block[:d] + block[d + 1:])
        budget = BLOCK_BYTES if d else min(
            BLOCK_BYTES, math.prod(shape) * itemsize // (4 * cores))
        k = budget // (block[d] * others * itemsize)
        if most is not None:
            k = min(k, most // count(block[:d] + block[d + 1:],
                                     unit[:d] + unit[d + 1:]))
        if k * block[d] >= shape[d]:
            block[d] = shape[d]
            continue
        block[d] *= max(k, 1)
        break
    return tuple(block)


def cover(given, unit, shape):
    """`given` rounded up to whole units."""
    return tuple(min(-(-g // u) * u, max(n, 1))
                 for g, u, n in zip(given, unit, shape))


def widen(block, shape):
    """`block` whole along the trailing dimensions, as far as
    WRITE_BLOCK_BYTES of output allow."""
    block = list(block)
    for d in reversed(range(1, len(shape))):
        wider = block[:d] + list(shape[d:])
        if math.prod(wider) > WRITE_BLOCK_BYTES:
            break
        block = wider
    return tuple(block)


def aligned(block, chunks, shape):
    return all(b % c == 0 or b >= n for b, c, n in zip(block, chunks, shape))


def check_units(source):
    """Refuses storage units that are too many to read, or one too large to
    hold: no --chunks changes them."""
    unit, shape, path = source.chunks, source.shape, source.path
    units = count(shape, unit)
    if units > MAX_UNITS:
        raise Failure(f"{path}: {units} {source.unit}s of {dims(unit)} in "
                      f"its storage, more than the {MAX_UNITS} a run can "
                      f"read; store it in larger {source.unit}s to convert "
                      "it")
    # A unit read whole: its stored samples, their values and the output.
    need_bytes = math.prod(unit) * (source.stored_itemsize +
                                    source.dtype.itemsize + 1)
    limit, what = memory.limiting()
    if limit and need_bytes > limit:
        article = "an" if source.unit[0] in "aeiouH" else "a"
        raise Failure(f"{path}: {article} {source.unit} of {dims(unit)} "
                      f"{source.dtype} is read whole, which takes "
                      f"{byte_size(need_bytes)} with its output, more than "
                      f"{what} ({byte_size(limit)}); no --chunks changes "
                      "that")


class Chunks:
    """The work's blocks: `read` for da.from_array, whole storage units of
    the source; `write`, what for_output() rechunks the converted array to
    for its writer (None: as read); and a zarr output's chunks, which the
    plan gives its writer."""

    def __init__(self, source, writer, text=None):
        shape, itemsize = source.shape, source.dtype.itemsize
        given = parse_chunks(text, shape) if text is not None else None
        unit = source.chunks
        if unit is not None:
            check_units(source)
            self.read = cover(given, unit, shape) if given else \
                grow(unit, shape, itemsize, UNITS_PER_BLOCK)
        elif given:
            self.read = given
        elif writer.long_runs:
            self.read = grow((1,) * len(shape), shape, itemsize)
        else:  # Dask's choice, made now so that it can be checked
            normal = need("dask.array").core.normalize_chunks(
                "auto", shape, dtype=source.dtype)
            self.read = tuple(max(max(c), 1) if c else 1 for c in normal)
        self.write = None
        if writer.stores_chunks:
            stored = tuple(max(c, 1) for c in given or (
                cover(unit, unit, shape) if unit else self.read))
            if given and count(shape, stored) > MAX_UNITS:
                raise Failure(f"--chunks {text}: {count(shape, stored)} "
                              f"chunks of {dims(stored)} to write, more "
                              f"than the {MAX_UNITS} a run can; give "
                              "larger --chunks")
            writer.chunks = stored
            # Blocks of whole chunks, and not too many of them each.
            if not (aligned(self.read, stored, shape) and
                    count(self.read, stored) <= UNITS_PER_BLOCK):
                self.write = grow(stored, shape, 1, UNITS_PER_BLOCK)
        elif writer.long_runs:  # short runs cost a write call each
            self.write = widen(self.read, shape)
        for block in (self.read, self.write):
            if block is not None and count(shape, block) > MAX_BLOCKS:
                raise Failure(f"{source.path}: {count(shape, block)} blocks "
                              f"of {dims(block)} to plan, more than the "
                              f"{MAX_BLOCKS} a run can; give larger --chunks")

    def for_output(self, result):
        if self.write is not None and self.write != self.read:
            return result.rechunk(self.write)
        return result
