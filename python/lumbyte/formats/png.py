# SPDX-License-Identifier: Apache-2.0
"""16-bit grey PNG: decoded whole by Pillow; written whole from the
computed image."""

import struct

import numpy as np

from ..errors import Failure
from ..optional import need
from .base import Reader, Writer as BaseWriter, check_dtype, check_file, \
    starts_with

PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
PNG_COLOURS = {0: "grey", 2: "RGB", 3: "palette", 4: "grey and alpha",
               6: "RGBA"}

sniff = starts_with(PNG_MAGIC)


class Source(Reader):
    """A 16-bit grey PNG, decoded whole by Pillow. Its header is read here
    first: Pillow reads 16-bit colour at 8 bits."""

    unit = "image"

    def __init__(self, path):
        check_file(path)
        with open(path, "rb") as f:
            head = f.read(33)
        if len(head) < 33 or not head.startswith(PNG_MAGIC) or \
                head[12:16] != b"IHDR":
            raise Failure(f"{path}: not a readable PNG (no PNG header)")
        width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
        if depth <= 8:
            check_dtype(path, np.dtype(np.uint8),
                        f" ({'an' if depth == 8 else 'a'} {depth}-bit PNG)")
        if colour != 0:
            raise Failure(f"{path}: a 16-bit "
                          f"{PNG_COLOURS.get(colour, f'colour type {colour}')}"
                          " PNG; only grey 16-bit PNGs are read")
        Image = need("PIL.Image")
        try:
            with Image.open(path) as image:
                mode, size = image.mode, image.size
        except Exception as error:
            raise Failure(f"{path}: not a readable PNG ({error})") from None
        if mode not in ("I", "I;16", "I;16B") or size != (width, height):
            raise Failure(f"{path}: not a readable PNG (Pillow reads it as "
                          f"{mode}, {size[0]} x {size[1]})")
        self.path, self.shape = path, (height, width)
        self.dtype, self.chunks = np.dtype(np.uint16), self.shape

    def read(self, key):
        with need("PIL.Image").open(self.path) as image:
            return np.asarray(image).astype(np.uint16)[key]  # "I" is int32


class Writer(BaseWriter):
    """Made in memory from the whole computed image."""

    def check(self, display, source):
        shape = source.shape
        if not ((len(shape) == 2 or (len(shape) == 3 and shape[2] in (3, 4)))
                and 0 not in shape):
            raise Failure(f"{display}: a PNG needs height x width, or "
                          f"height x width x 3 or 4; the source is {shape}")

    def prepare(self, result, temporary):
        return None

    def finish(self, temporary, computed):
        Image = need("PIL.Image")
        Image.fromarray(np.asarray(computed)).save(temporary, format="PNG")


# --- the registry --------------------------------------------------------------
