# SPDX-License-Identifier: Apache-2.0
"""The optional modules of the command: need() imports one, or fails
naming the Debian package and the pip extra that bring it (each format's
registry entry names those of its own modules)."""

import importlib
import importlib.util
import sys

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


def need(module, load=True):
    """Imports `module`, or raises Failure naming how to install it. With
    `load` false, only checks that its top-level package is installed,
    without importing it (an import that then fails still fails in need())."""
    try:
        if load:
            return importlib.import_module(module)
        top = module.split(".")[0]
        if sys.modules.get(top, top) is None or \
                (top not in sys.modules and
                 importlib.util.find_spec(top) is None):
            raise ImportError(top)
        return None
    except ImportError:
        debian, extra = packages(module)
        raise Failure(f"this needs {module}: apt-get install {debian}, or "
                      f"pip install 'lumbyte[{extra}]'") from None
