#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Converts a 16-bit or floating-point TIFF image to an 8-bit PNG with
lumbyte (float images are taken to span 0 to 1, 16-bit ones 0 to 65535).
Of a multi-page TIFF it converts the first page.
Without an input file it first writes a synthetic 16-bit TIFF.

    python3 examples/to_png.py [input.tif] output.png

Needs lumbyte installed, and Debian's python3-tifffile and python3-pil.
"""

import sys

import numpy as np
import tifffile
from PIL import Image

import lumbyte


def synthetic_tiff(path):
    # A 16-bit ramp with a bright disc: the kind of frame a camera gives.
    y, x = np.mgrid[0:480, 0:640]
    image = (x * (65535 / 639)).astype(np.uint16)
    image[(x - 320) ** 2 + (y - 240) ** 2 < 100 ** 2] = 65535
    tifffile.imwrite(path, image)
    return path


def main(argv):
    if len(argv) == 2:
        source, target = synthetic_tiff("synthetic16.tif"), argv[1]
    elif len(argv) == 3:
        source, target = argv[1], argv[2]
    else:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with tifffile.TiffFile(source) as tif:
            page, pages = tif.pages[0], len(tif.pages)
            image = page.asarray()
    except (OSError, tifffile.TiffFileError, IndexError) as error:
        print(f"{source}: cannot read it as a TIFF image ({error})",
              file=sys.stderr)
        return 1
    if page.planarconfig == tifffile.PLANARCONFIG.SEPARATE:
        image = np.moveaxis(image, 0, -1)  # samples last, as PNG keeps them
    if image.dtype not in (np.uint16, np.float32, np.float64):
        print(f"{source}: {image.dtype} pixels; want uint16, float32 or "
              "float64", file=sys.stderr)
        return 1
    if not (image.ndim == 2 or (image.ndim == 3 and image.shape[2] in (3, 4))):
        print(f"{source}: an image of shape {image.shape}; a PNG needs "
              "height x width, with 1, 3 or 4 samples", file=sys.stderr)
        return 1
    Image.fromarray(lumbyte.to_uint8(image)).save(target)
    which = f", the first of {pages} pages" if pages > 1 else ""
    print(f"{source} ({image.dtype}, {image.shape}{which}) -> {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
