# SPDX-License-Identifier: Apache-2.0
"""The optional modules of the command: need() imports one, or fails
naming the Debian package and the pip extra that bring it (each format's
registry entry names those of its own modules)."""

import importlib

from . import formats
from .errors import Failure

# The run's own optional modules -> (Debian package, the wheel's pip extra).
PACKAGES = {"dask": ("python3-dask", "cli"),
            "distributed": ("python3-distributed", "cli")}


def packages(module):
    """(Debian package, pip extra) of `module` or its top-level package."""
    known = dict(PACKAGES)
    for fmt in formats.FORMATS:
        known.update((m.split(".")[0], p) for m, p in fmt.modules.items())
    return known[module.split(".")[0]]


def need(module):
    """Imports `module`, or raises Failure naming how to install it."""
    try:
        return importlib.import_module(module)
    except ImportError:
        debian, extra = packages(module)
        raise Failure(f"this needs {module}: apt-get install {debian}, or "
                      f"pip install 'lumbyte[{extra}]'") from None
