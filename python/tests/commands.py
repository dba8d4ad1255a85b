# SPDX-License-Identifier: Apache-2.0
"""What the command's suites share: writing and reading each format, and
the checks of a conversion and of a refusal."""

import contextlib
import os
import re
import resource
import subprocess
import sys
import time

import numpy as np
import pytest
import tifffile
import zarr
from PIL import Image

import lumbyte

COMMAND = [sys.executable, "-m", "lumbyte"]
LAST_LINE = re.compile(r"^lumbyte: .* -> .*: (\d+) elements, (\d+) bytes read,"
                       r" (\d+) written, [\d.]+ s, [\d.]+ GB/s \(.+\)$")


def write(path, x, chunks=None):
    kind = os.path.splitext(str(path))[1]
    if kind == ".npy":
        np.save(path, x)
    elif kind == ".tif":
        tifffile.imwrite(path, x, photometric="minisblack")
    else:
        z = zarr.open_array(str(path), mode="w", shape=x.shape, dtype=x.dtype,
                            chunks=chunks or x.shape)
        z[...] = x
    return str(path)


def read(path):
    kind = os.path.splitext(str(path))[1]
    if kind == ".npy":
        return np.load(path)
    if kind in (".tif", ".tiff"):
        return tifffile.imread(path)
    if kind == ".png":
        return np.asarray(Image.open(path))
    return zarr.open_array(str(path), mode="r")[...]


def leftovers(folder):
    return [n for n in os.listdir(folder) if ".lumbyte-" in n]


def assert_converted(status, out, err, target, x, window=None,
                     itemsize=None, inverted=False):
    """DST holds the bytes of the physical values `x` (through `window`;
    255 less them if `inverted`), and the summary counts `itemsize` bytes
    read an element (x's own by default: sources stored as they are)."""
    assert status == 0, err
    assert err == ""  # no progress bar without a terminal
    match = LAST_LINE.match(out.strip().splitlines()[-1])
    assert match, out
    read_bytes = x.size * (itemsize or x.itemsize)
    assert [int(g) for g in match.groups()] == [x.size, read_bytes, x.size]
    got = read(target)
    want = lumbyte.to_uint8(x) if window is None else \
        lumbyte.to_uint8(x, window=window)
    np.testing.assert_array_equal(got, 255 - want if inverted else want)
    if os.path.isdir(target):  # no chunk a worker left half-renamed
        assert [n for n in os.listdir(target) if n.startswith(".")
                and n not in (".zarray", ".zattrs")] == []
    assert leftovers(os.path.dirname(str(target))) == []


def assert_refused(status, out, err, words):
    assert status != 0
    assert out == ""
    assert err.startswith("lumbyte: ") and err.count("\n") == 1, err
    assert words in err
    assert "Traceback" not in err


def run_limited(argv, gigabytes=4):
    """The command in a process whose memory is limited, as a user's under
    ulimit -v: what plans too much fails there at once."""
    limit = gigabytes << 30

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        # A thread's block each: a machine's many cores must not make the
        # run outgrow the limit.
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:8])

    done = subprocess.run(COMMAND + [str(a) for a in argv],
                          capture_output=True, text=True, timeout=300,
                          preexec_fn=limited)
    return done.returncode, done.stdout, done.stderr


def big_source(folder):
    # Many small blocks, so that the run lasts while the signal comes.
    x = np.lib.format.open_memmap(str(folder / "big.npy"), mode="w+",
                                  dtype=np.float32, shape=(64, 256, 256))
    x[...] = np.linspace(-0.1, 1.1, 256, dtype=np.float32)
    x.flush()
    return str(folder / "big.npy")


def wait_for(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.01)


@contextlib.contextmanager
def tmpfs(folder, options):
    os.mkdir(folder)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options,
                              "lumbyte-test", str(folder)],
                             capture_output=True, text=True)
    if mounted.returncode:
        pytest.skip(f"cannot mount a tmpfs ({options}): "
                    f"{mounted.stderr.strip() or mounted.returncode}")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], check=True)


def on_terminal(command, stdout_too=False, during=None):
    """Runs `command` with stderr (and stdout, if `stdout_too`) on a pseudo-
    terminal; `during(process, shown)` is called as output comes. Gives
    (status, what the terminal got, stdout if it was a pipe)."""
    leader, follower = os.openpty()
    with os.fdopen(leader, "rb", buffering=0) as terminal:
        process = subprocess.Popen(
            command, stderr=follower,
            stdout=follower if stdout_too else subprocess.PIPE)
        os.close(follower)
        shown = b""
        with contextlib.suppress(OSError):  # EIO once the child is gone
            while chunk := terminal.read(4096):
                shown += chunk
                if during:
                    during(process, shown)
        out = b"" if stdout_too else process.stdout.read()
        return process.wait(), shown.decode(), out.decode()


def screen(shown):
    """The lines a terminal leaves on its screen for `shown`: carriage
    returns, erasing to the end of the line and new lines."""
    lines, line, column = [], [], 0
    for part in re.split(r"(\r|\n|\x1b\[K)", shown):
        if part == "\r":
            column = 0
        elif part == "\n":
            lines.append("".join(line))
            line, column = [], 0
        elif part == "\x1b[K":
            del line[column:]
        else:
            line[column:column + len(part)] = part
            column += len(part)
    return lines + (["".join(line)] if line else [])
