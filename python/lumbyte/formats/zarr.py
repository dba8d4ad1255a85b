# SPDX-License-Identifier: Apache-2.0
"""zarr array folders (version 2): read chunk by chunk, their metadata
checked before zarr reads it; written keeping the source's attributes,
compressor and chunk key separator."""

import collections.abc
import itertools
import json
import os

import numpy as np

from ..errors import Failure, reading, region
from ..optional import need
from .base import Reader, Writer as BaseWriter, check_dtype, supported_names


def sniff(path):
    """Whether `path` is a zarr array folder (not a link to one)."""
    return os.path.isdir(path) and not os.path.islink(path) and \
        os.path.isfile(os.path.join(path, ".zarray"))


is_zarr_array = sniff


def is_size(value, least):
    return isinstance(value, int) and not isinstance(value, bool) and \
        value >= least


def zarr_metadata(path):
    """The .zarray of a zarr array folder, checked before zarr reads it:
    zarr decodes an object array's fill value (and its chunks) with pickle,
    and divides by the chunk sizes."""
    if not os.path.isdir(path):
        raise Failure(f"{path}: not a zarr array folder")
    meta_path = os.path.join(path, ".zarray")
    if not os.path.isfile(meta_path):
        if os.path.isfile(os.path.join(path, ".zgroup")):
            arrays = sorted(n for n in os.listdir(path)
                            if is_zarr_array(os.path.join(path, n)))
            listed = ", ".join(arrays[:5])
            raise Failure(f"{path}: a zarr group, not an array; " + (
                f"name one of its arrays: {os.path.join(path, arrays[0])} "
                f"(it holds {listed}{', ...' if len(arrays) > 5 else ''})"
                if arrays else "it holds no array"))
        raise Failure(f"{path}: not a zarr array (no .zarray)")
    try:
        with open(meta_path, "rb") as f:
            meta = json.loads(f.read().decode("utf-8"))
        dtype = meta["dtype"]
        if not isinstance(dtype, str):
            raise Failure(f"{path}: dtype {dtype!r}; want "
                          f"{supported_names()}")
        dtype = np.dtype(dtype)
        shape, chunks = meta["shape"], meta["chunks"]
    except Failure:
        raise
    except (ValueError, TypeError, KeyError, UnicodeDecodeError) as error:
        raise Failure(f"{path}: unreadable zarr metadata ({error})") \
            from None
    check_dtype(path, dtype)
    if not (isinstance(shape, list) and all(is_size(n, 0) for n in shape)):
        raise Failure(f"{path}: shape {shape!r} in .zarray: want a size "
                      "for each dimension")
    if not (isinstance(chunks, list) and len(chunks) == len(shape) and
            all(is_size(c, 1) or c == -1 for c in chunks)):
        raise Failure(f"{path}: chunks {chunks!r} in .zarray: want a "
                      f"positive size for each of its {len(shape)} "
                      "dimensions")
    codecs = [meta.get("compressor")] + list(meta.get("filters") or [])
    if any(isinstance(c, dict) and c.get("id") == "pickle" for c in codecs):
        raise Failure(f"{path}: uses the pickle codec; refused, as "
                      "decoding it could run code")
    return meta


class Source(Reader):
    def __init__(self, path):
        meta = zarr_metadata(path)
        zarr = need("zarr")
        try:
            self.array = zarr.open_array(zarr.DirectoryStore(path), mode="r")
            attributes = self.array.attrs.asdict()
        except Exception as error:
            raise Failure(f"{path}: not a readable zarr array ({error})") \
                from None
        self.path, self.shape, self.dtype = path, self.array.shape, \
            self.array.dtype
        self.chunks = self.array.chunks
        compressor = self.array.compressor
        self.layout = {"zarr": {
            "attributes": attributes,
            "compressor": compressor.get_config() if compressor else None,
            "dimension_separator": meta.get("dimension_separator") or "."}}

    def __getitem__(self, key):
        with reading(self.path, lambda: self._failing_chunk(key)):
            return self.array[key]

    def _failing_chunk(self, key):
        # zarr's error does not say which chunk: read them one by one.
        ranges = [range(start // c, -(-stop // c)) for (start, stop, _), c in
                  zip((k.indices(n) for k, n in zip(key, self.shape)),
                      self.chunks)]
        for index in itertools.product(*ranges):
            try:
                self.array[tuple(slice(i * c, (i + 1) * c)
                                 for i, c in zip(index, self.chunks))]
            except Exception:
                return f"chunk {index}"
        return region(key)


class GuardedStore(collections.abc.MutableMapping):
    """A zarr DirectoryStore that refuses writes once its folder is gone, so
    that a chunk still in flight after an abort cannot recreate the removed
    temporary. Pickles as its path."""

    def __init__(self, path):
        self.path, self._store = path, None

    def __getstate__(self):
        return {"path": self.path, "_store": None}

    @property
    def store(self):
        if self._store is None:
            self._store = need("zarr").DirectoryStore(self.path)
        return self._store

    def __setitem__(self, key, value):
        if not os.path.isdir(self.path):
            raise OSError(f"{self.path}: output removed")
        self.store[key] = value

    def __getitem__(self, key):
        return self.store[key]

    def __delitem__(self, key):
        del self.store[key]

    def __iter__(self):
        return iter(self.store)

    def __len__(self):
        return len(self.store)


def remove_partial_chunks(folder):
    # zarr writes a chunk to ".name.<hex>.partial" and renames it; a worker
    # killed in between leaves one, which the recomputed chunk does not.
    for root, _, files in os.walk(folder):
        for name in files:
            if name.startswith(".") and name.endswith(".partial"):
                with_path = os.path.join(root, name)
                if os.path.isfile(with_path):
                    os.unlink(with_path)


class Writer(BaseWriter):
    """Keeps a zarr source's attributes, compressor and chunk key
    separator; its filters are for the source's dtype, so not them."""

    stores_chunks = True

    def check(self, display, source):
        self.kept = source.layout.get("zarr") or {}

    def prepare(self, result, temporary):
        zarr = need("zarr")
        options = {}
        if "compressor" in self.kept:
            import numcodecs  # zarr's own codecs
            config = self.kept["compressor"]
            options["compressor"] = numcodecs.get_codec(config) \
                if config else None
            options["dimension_separator"] = \
                self.kept["dimension_separator"]
        chunks = self.chunks or tuple(max(c[0], 1) if c else 1
                                      for c in result.chunks)
        os.mkdir(temporary)
        array = zarr.open_array(GuardedStore(temporary), mode="w-",
                                shape=result.shape, chunks=chunks,
                                dtype=np.uint8, **options)
        if self.kept.get("attributes"):
            array.attrs.put(self.kept["attributes"])
        return array

    def finish(self, temporary, computed):
        remove_partial_chunks(temporary)
