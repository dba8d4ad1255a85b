# SPDX-License-Identifier: Apache-2.0
"""The command's errors: Failure, told to the user in one line, and
ReadError, a failure during the run that names the file and the part.
Imports nothing of the package: every other module may use it."""

import contextlib


class Failure(Exception):
    """Bad input or a failed run, told to the user in one line."""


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
    """A tuple of slices as the text [a:b, c:d]."""
    return "[" + ", ".join(f"{k.start}:{k.stop}" for k in key) + "]"
