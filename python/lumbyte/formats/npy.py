# SPDX-License-Identifier: Apache-2.0
"""The .npy format: read block by block through mappings of its own,
written in place."""

import math
import os

import numpy as np

from ..errors import Failure
from .base import MappedFileWriter, Reader, check_file, starts_with

sniff = starts_with(b"\x93NUMPY")


class Source(Reader):
    """An .npy file, its header read here and each block mapped on its own:
    a mapping of the whole file could exceed a limit on address space."""

    def __init__(self, path):
        check_file(path)
        fmt = np.lib.format
        try:
            with open(path, "rb") as f:
                version = fmt.read_magic(f)
                header = fmt.read_array_header_1_0 if version == (1, 0) \
                    else fmt.read_array_header_2_0
                shape, fortran, dtype = header(f)
                self.offset = f.tell()
        except (ValueError, EOFError, SyntaxError) as error:
            raise Failure(f"{path}: not a readable .npy file ({error})") \
                from None
        if dtype.hasobject:  # never unpickled
            raise Failure(f"{path}: not a readable .npy file (an array of "
                          "objects, whose reading would unpickle them)")
        size = math.prod(shape) * dtype.itemsize
        if os.path.getsize(path) < self.offset + size:
            raise Failure(f"{path}: not a readable .npy file (shorter than "
                          f"the {size} bytes of data its header declares)")
        self.path, self.shape, self.dtype = path, shape, dtype
        self.order = "F" if fortran else "C"

    def read(self, key):
        # The slab of whole outermost planes that holds the block.
        key = tuple(slice(*k.indices(n)) for k, n in zip(key, self.shape))
        lengths = [len(range(k.start, k.stop)) for k in key]
        if 0 in lengths:
            return np.empty(lengths, dtype=self.dtype)
        if not self.ndim:
            return np.memmap(self.path, dtype=self.dtype, mode="r",
                             offset=self.offset, shape=(1,)).reshape(())
        outer = 0 if self.order == "C" else self.ndim - 1
        start, stop = key[outer].start, key[outer].stop
        plane = math.prod(self.shape) // self.shape[outer]
        shape = list(self.shape)
        shape[outer] = stop - start
        slab = np.memmap(self.path, dtype=self.dtype, mode="r",
                         offset=self.offset + start * plane *
                         self.dtype.itemsize, shape=tuple(shape),
                         order=self.order)
        key = list(key)
        key[outer] = slice(0, stop - start)
        return slab[tuple(key)]


class Writer(MappedFileWriter):
    def create(self, temporary, shape):
        return np.lib.format.open_memmap(temporary, mode="w+",
                                         dtype=np.uint8, shape=shape)
