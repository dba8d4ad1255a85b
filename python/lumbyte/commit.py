# SPDX-License-Identifier: Apache-2.0
"""The output's files: the hidden sibling it is written to, the checks of
what DST may replace, and the commit that puts it in place."""

import contextlib
import errno
import os
import shutil
import uuid

from . import formats
from .errors import Failure


def temporary_sibling(path, what):
    folder, name = os.path.split(os.path.abspath(path))
    return os.path.join(folder, f".{name}.lumbyte-{uuid.uuid4().hex[:12]}"
                                f".{what}")


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    elif os.path.lexists(path):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)


def refuse_overlap(source, target, display):
    """DST must not be SRC (by any name), hold SRC, or lie inside it."""
    real_source, real_target = os.path.realpath(source), \
        os.path.realpath(target)
    same = real_source == real_target
    with contextlib.suppress(OSError):
        same = same or os.path.samefile(source, target)  # hard links too
    if same:
        raise Failure(f"{display}: is SRC; give another DST")
    if real_source.startswith(os.path.join(real_target, "")):
        raise Failure(f"{display}: holds SRC; give another DST")
    if real_target.startswith(os.path.join(real_source, "")):
        raise Failure(f"{display}: lies inside SRC; give another DST")


def refuse_unreplaceable(path, fmt, display):
    """What --overwrite may replace: what this command writes as `fmt`, or
    an empty file (as mktemp makes); never a link, whose target is not
    what DST names."""
    if os.path.islink(path):
        what = "a symbolic link"
    elif formats.holds(fmt, path) or (os.path.isfile(path) and
                              os.path.getsize(path) == 0):
        return
    elif os.path.isdir(path):
        what = f"a folder that is no {fmt.name} array"
    else:
        what = f"a file that is no {fmt.name} file"
    raise Failure(f"{display}: {what}; --overwrite replaces only what "
                  "lumbyte writes; nothing written")


class Appeared(Failure):
    def __init__(self, display):
        super().__init__(f"{display}: appeared during the run; not replaced "
                         "(give --overwrite to replace it); nothing written")


def commit(temporary, target, replaceable, display):
    """Puts `temporary` at `target`: the point of commit. A target that is
    there now is replaced only if `replaceable` (a check that raises
    Failure) says so, and a target that appears meanwhile never is.
    Returns a path to remove afterwards, or None."""
    if os.path.lexists(target):
        if replaceable is None:
            raise Appeared(display)
        replaceable(target)
        if not (os.path.isdir(temporary) or os.path.isdir(target)):
            os.replace(temporary, target)  # one atomic step
            return None
        old = temporary_sibling(target, "old")
        os.rename(target, old)
        try:
            os.rename(temporary, target)
        except BaseException:
            os.rename(old, target)
            raise
        return old
    if os.path.isdir(temporary):
        # Fails on a file and a non-empty folder; an empty one that came
        # since the check above holds nothing to lose.
        try:
            os.rename(temporary, target)
        except OSError as error:
            if error.errno in (errno.EEXIST, errno.ENOTEMPTY, errno.ENOTDIR):
                raise Appeared(display) from None
            raise
        return None
    try:
        os.link(temporary, target)  # fails, atomically, if target exists
    except FileExistsError:
        raise Appeared(display) from None
    except OSError as error:
        # A file system without hard links: the check above must do.
        if error.errno not in (errno.EPERM, errno.EOPNOTSUPP, errno.ENOTSUP,
                               errno.ENOSYS, errno.EMLINK):
            raise
        os.rename(temporary, target)
        return None
    return temporary
