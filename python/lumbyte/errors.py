# SPDX-License-Identifier: Apache-2.0
"""The command's errors: Failure, told to the user in one line, and
ReadError, a failure during the run that names the file and the part.
Imports nothing of the package: every other module may use it."""

import contextlib
import re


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
                        f"{readable(error)}") from None


def readable(error):
    """The text of `error` without the reprs of objects (<_io.BytesIO
    object at 0x...>) that some decoders put in it."""
    return re.sub(r"<[\w.]+ object at 0x[0-9a-fA-F]+>", "its data",
                  str(error))


def region(key):
    """A tuple of slices as the text [a:b, c:d]."""
    return "[" + ", ".join(f"{k.start}:{k.stop}" for k in key) + "]"
