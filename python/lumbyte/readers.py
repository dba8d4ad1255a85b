# SPDX-License-Identifier: Apache-2.0
"""What every source reader builds on: errors during the run that name the
file and the part."""

import contextlib

from .needs import Failure


class ReadError(Failure):
    """A read that failed during the run, told with the file and the part."""


@contextlib.contextmanager
def reading(path, where):
    """Names `path` and where() in an error of the block inside."""
    try:
        yield
    except (Failure, MemoryError):
        raise
    except Exception as error:
        raise ReadError(f"{path}: {where()}: {type(error).__name__}: "
                        f"{error}") from None


def region(key):
    return "[" + ", ".join(f"{k.start}:{k.stop}" for k in key) + "]"


class Reader:
    chunks, unit, layout = None, "chunk", {}

    def __getitem__(self, key):
        with reading(self.path, lambda: region(key)):
            return self.read(key)
