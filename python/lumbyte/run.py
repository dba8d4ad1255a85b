# SPDX-License-Identifier: Apache-2.0
"""One conversion from a source file to a target file through Dask: the
plan (formats, chunks), the scheduler (threads here or a cluster), and the
output written to a hidden sibling that replaces the target at the end."""

import collections
import contextlib
import errno
import fractions
import math
import operator
import os
import shutil
import signal
import socket
import threading
import time
import uuid

import numpy as np

import lumbyte

from . import formats, plan
from .needs import Failure, need


# --- signals -----------------------------------------------------------------------

# The terminating signals a user sends or a lost terminal brings. SIGPIPE
# stays ignored, as Python sets it: a closed pipe is an error on the write.
SIGNALS = tuple(getattr(signal, name) for name in
                ("SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT")
                if hasattr(signal, name))


class Stopped(BaseException):
    """A terminating signal arrived."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


pending = []   # the signals that came during this conversion, in order
_armed = []    # non-empty while a signal may stop the run


def on_signal(signum, frame):
    # Signals run on the main thread only. One Stopped per stoppable()
    # window: the clean-up it starts is not interrupted in its turn.
    pending.append(signum)
    if _armed:
        _armed.clear()
        raise Stopped(signum)


@contextlib.contextmanager
def stoppable():
    """Where a signal stops the run. Outside, it waits in `pending`: what
    then runs (the commit, the clean-up) is not cut short."""
    if pending:
        raise Stopped(pending[0])
    _armed.append(True)
    try:
        yield
    finally:
        _armed.clear()


def reset_signals():
    pending.clear()
    _armed.clear()


# --- files -----------------------------------------------------------------------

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
    elif fmt.is_one(path) or (os.path.isfile(path) and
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


# --- progress ----------------------------------------------------------------------

def _bytes(n):
    for unit in ("B", "kB", "MB", "GB"):
        if n < 1000:
            break
        n /= 1000
    else:
        unit = "TB"
    return f"{n:.0f} {unit}" if unit == "B" else f"{n:.1f} {unit}"


def _seconds(s):
    s = int(s + 0.5)
    return f"{s} s" if s < 100 else f"{s // 60} min {s % 60:02d} s"


class Progress:
    """One line on a terminal: the source bytes converted, the rate and the
    time left, redrawn as chunks finish and cleared at the end."""

    def __init__(self, stream):
        self.stream, self.total, self.done = stream, 0, 0
        self.start = self.drawn = time.monotonic()
        self.shown = self.closed = False
        # Chunks may finish on another thread than the one that clears.
        self.lock = threading.Lock()

    def begin(self, total):
        self.total, self.done, self.start = total, 0, time.monotonic()

    def add(self, nbytes):
        with self.lock:
            if not self.closed:
                self._add(nbytes)

    def _add(self, nbytes):
        self.done += nbytes
        now = time.monotonic()
        if now - self.drawn >= 0.1 or self.done >= self.total:
            self.drawn = now
            seconds = max(now - self.start, 1e-9)
            rate = self.done / seconds
            percent = 100 * self.done // self.total \
                if self.done < self.total else 100
            line = f"{percent:3d}% " \
                f"{_bytes(self.done)} of {_bytes(self.total)}, " \
                f"{_bytes(rate)}/s"
            if 0 < self.done < self.total:
                line += f", {_seconds((self.total - self.done) / rate)} left"
            self.shown = True  # first: a signal may come while it writes
            self._write("\r" + line + "\x1b[K")

    def clear(self):
        """Erases the line; nothing is drawn after it."""
        with self.lock:
            self.closed = True
            if self.shown:
                self.shown = False
                self._write("\r\x1b[K")

    def _write(self, text):
        if self.stream is None:
            return
        try:
            self.stream.write(text)
            self.stream.flush()
        except (OSError, ValueError):  # the terminal is gone
            self.stream = None


# --- schedulers --------------------------------------------------------------------

def _probe_worker(modules):
    # Sent by value (see below), so that it runs where lumbyte is missing.
    import importlib
    missing = []
    for name in modules:
        try:
            importlib.import_module(name)
            if name == "lumbyte":
                importlib.import_module(name)._loaded()
        except Exception as error:
            missing.append(f"{name} ({error})")
    return missing


def _executing(dask_worker, keys):
    keys = set(keys)
    state = getattr(dask_worker, "state", dask_worker)
    return sum(str(ts.key) in keys for ts in
               list(state.executing) + list(state.long_running))


# cloudpickle sends functions of __main__ by value.
_probe_worker.__module__ = _executing.__module__ = "__main__"


def usable_cpus():
    """The CPUs this process may run on (taskset, cgroups' cpusets), not
    all the machine has: one thread each."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except AttributeError:  # not on every platform
        return os.cpu_count() or 1


class Local:
    """Dask's threaded scheduler on a pool of our own, so that an abort can
    wait for the chunks still being written."""

    name = "threads"

    def __init__(self):
        from concurrent.futures import ThreadPoolExecutor
        self.pool = ThreadPoolExecutor(usable_cpus())

    def compute_keywords(self):
        return {"scheduler": "threads", "pool": self.pool}

    def run(self, graph, final, counted, progress):
        threaded = need("dask.threaded")

        def finished(key, result, dsk, state, worker):
            if key in counted:
                progress.add(counted[key])

        # Passed to this call only: no callback of Dask's global registry.
        callbacks = [(None, None, None, finished, None)] if progress else []
        outcome = {}

        def compute():
            try:
                outcome["value"] = threaded.get(graph, final, pool=self.pool,
                                                callbacks=callbacks)
            except BaseException as error:
                outcome["error"] = error

        # Dask's loop runs on a thread of its own and the main thread only
        # waits here: a signal's Stopped is raised where it holds no lock of
        # Dask's, the pool's or a stream's (raised inside one, it left the
        # run waiting forever). After an abort the loop waits on for the
        # cancelled chunks; it is a daemon.
        runner = threading.Thread(target=compute, name="lumbyte-run",
                                  daemon=True)
        runner.start()
        while runner.is_alive():
            runner.join(0.1)
        if "error" in outcome:
            raise outcome["error"]
        return outcome["value"]

    def abort(self):
        self.pool.shutdown(wait=True, cancel_futures=True)

    def close(self):
        self.pool.shutdown(wait=True)


def scheduler_address(text):
    """tcp://HOST:PORT (or tls://), a bare HOST:PORT taken as tcp://;
    anything else is refused here rather than after Dask's timeouts."""
    address = text if "://" in text else "tcp://" + text
    scheme, _, rest = address.partition("://")
    host, _, port = rest.rpartition(":")
    if scheme not in ("tcp", "tls") or not host.strip("[]") or \
            not port.isdigit() or int(port) > 65535:
        raise Failure(f"--scheduler {text}: want tcp://HOST:PORT")
    return address, host.strip("[]"), int(port)


def reachable(address, host, port):
    # distributed retries a refused connection until its timeout; a plain
    # connect tells at once that nothing listens there.
    try:
        socket.create_connection((host, port), 10).close()
    except OSError as error:
        raise Failure(f"cannot reach the scheduler at {address} "
                      f"({error.strerror or error})") from None


class Cluster:
    def compute_keywords(self):
        return {"scheduler": self.client}

    def __init__(self, address, modules):
        distributed = need("distributed")
        address, host, port = scheduler_address(address)
        self.address, self.futures, self.keys = address, [], []
        reachable(address, host, port)
        try:
            self.client = distributed.Client(address, timeout="10s",
                                             set_as_default=False)
        except Exception as error:
            raise Failure(f"cannot reach the scheduler at {address} "
                          f"({error})") from None
        if not self.client.scheduler_info().get("workers"):
            self.client.close()
            raise Failure(f"the cluster at {address} has no workers")
        try:
            missing = self.client.run(_probe_worker, modules)
        except Exception as error:
            missing = {"?": [str(error)]}
        missing = {w: m for w, m in missing.items() if m}
        if missing:
            self.client.close()
            worker, what = sorted(missing.items())[0]
            raise Failure(f"{len(missing)} worker(s) of {address} lack what "
                          f"this needs (install the lumbyte package and the "
                          f"formats' Debian packages there), for example "
                          f"{worker}: {'; '.join(what)}")
        self.name = address

    def run(self, graph, final, counted, progress):
        distributed = need("distributed")
        self.keys = [str(k) for k in graph]
        keys = [final] + (list(counted) if progress else [])
        self.futures = self.client.get(graph, keys, sync=False)
        if progress:
            for future in distributed.as_completed(self.futures[1:],
                                                   loop=self.client.loop):
                if future.status == "error":
                    break  # the last task's result raises it
                progress.add(counted[future.key])
        return self.futures[0].result()

    def abort(self):
        # Cancelling stops new work; tasks already running go on, so wait
        # for them before the temporary is removed. A worker that does not
        # answer must not hang the command: the wait has a deadline.
        def wait_idle():
            with contextlib.suppress(Exception):
                self.client.cancel(self.futures, force=True)
            while True:
                try:
                    busy = sum(self.client.run(_executing, keys=self.keys)
                               .values())
                except Exception:
                    return
                if not busy:
                    return
                time.sleep(0.1)

        waiter = threading.Thread(target=wait_idle, daemon=True)
        waiter.start()
        waiter.join(60)

    def close(self):
        with contextlib.suppress(Exception):
            self.client.close(timeout=10)


# --- the job -------------------------------------------------------------------------

class Job:
    """What to convert and how: checked before anything is written."""

    def __init__(self, source, target, chunks=None, overwrite=False,
                 window=None, hdu=None, stretch=None):
        self.source_name, self.target_name = source, target
        self.stretch = parse_stretch(stretch)
        self.source_path = os.path.abspath(source)
        self.target_path = os.path.abspath(target)
        self.temporary = temporary_sibling(self.target_path, "tmp")
        self.target_format = formats.format_of(target, "writer")
        self.writer = self.target_format.writer()
        self.overwrite = overwrite
        refuse_overlap(self.source_path, self.target_path, target)
        if os.path.lexists(self.target_path):
            if not overwrite:
                raise Failure(f"{target}: exists; give --overwrite to "
                              "replace it")
            self.replaceable(self.target_path)
        folder = os.path.dirname(self.target_path)
        if not os.path.isdir(folder):
            raise Failure(f"{target}: folder {folder} does not exist")
        need("dask.array")
        self.source_format, self.source = \
            formats.open_source(self.source_path, hdu)
        self.writer.check(target, self.source)
        for module in self.target_format.modules:
            need(module)
        self.chunks = plan.Chunks(self.source, self.writer, chunks)
        self.window_text = window
        if window is not None:
            self.window = parse_window(window)
        else:
            # A format that says how it is shown (DICOM, FITS) gives its own
            # window, or why it has none the command can use.
            self.window = getattr(self.source, "window", None)
            if isinstance(self.window, str):
                raise Failure(self.window)
        # The reader's values are the physical ones less its value_offset;
        # MONOCHROME1 swaps the bounds (its low values are white).
        self.offset = getattr(self.source, "value_offset", 0)
        self.inverted = getattr(self.source, "inverted", False)
        # What the workers import: what reads and writes the chunks.
        self.modules = ["lumbyte", "numpy", "dask"]
        for fmt in (self.source_format, self.target_format):
            if fmt is self.source_format or fmt.on_workers:
                self.modules += [m for m in fmt.modules
                                 if m not in self.modules]

    def replaceable(self, path):
        refuse_unreplaceable(path, self.target_format, self.target_name)

    def read(self):
        # inline_array: each task holds the reader, rather than all of them
        # a key that a lost worker can take with it (distributed 2022.12
        # then waits for it forever).
        return need("dask.array").from_array(
            self.source, chunks=self.chunks.read, lock=False, asarray=False,
            fancy=False, inline_array=True,
            name="lumbyte-read-" + uuid.uuid4().hex)

    def resolve_window(self, scheduler):
        """The window's bounds for the reader's values, the data's
        percentiles or zscale worked out (one pass over SRC per 16 bits of
        its values, two for zscale); None for the fixed rule. Keeps them
        in physical values, as they are shown."""
        self.physical, self.clipped = None, False
        if self.window is None:
            return None
        bounds = [value for _, value in self.window]
        wanted = [i for i, (kind, _) in enumerate(self.window) if kind == "%"]
        try:
            if self.window[0][0] == "zscale":
                bounds = zscale(self.read(), self.offset,
                                **scheduler.compute_keywords())
            elif wanted:
                found = lumbyte.data_window(
                    self.read(), bounds[wanted[0]], bounds[wanted[-1]],
                    **scheduler.compute_keywords())
                for i, value in zip(wanted, found):
                    bounds[i] = value + self.offset
            if self.inverted:
                bounds.reverse()
            # The library's own check, before anything is written.
            lumbyte._checked_window(bounds, self.source.dtype,
                                    self.stretch is not None)
            self.physical = tuple(bounds)
            # Shifted, low - offset is often no binary64 number, and its
            # rounding would move the exact rule's halves: the physical
            # values themselves where int16 holds all that matter.
            self.clipped = self.offset != 0 and \
                clipped_exactly(bounds, self.offset)
            if self.offset and not self.clipped:
                bounds = [b - self.offset for b in bounds]
        except ValueError as error:
            given = f"--window {self.window_text}" if self.window_text \
                else f"{self.source_name}: its window"
            raise Failure(f"{given}: "
                          f"{str(error).split(': ', 1)[-1]}") from None
        return tuple(bounds)

    def shown(self, window):
        """`window` in the source's physical values, as the user gives it."""
        return None if window is None else self.physical

    def result(self, window=None):
        values = self.read()
        if window is not None and self.clipped:
            values = values.map_blocks(as_int16, self.offset, dtype=np.int16)
        converted = lumbyte.to_uint8(values, window=window,
                                     stretch=self.stretch)
        if getattr(self.source, "masked", False):  # FITS BLANK: 0
            converted = converted.map_blocks(
                np.ma.filled, 0, dtype=np.uint8,
                meta=np.empty((0,) * converted.ndim, np.uint8))
        return self.chunks.for_output(converted)


def zscale(source, offset=0, **compute):
    """astropy's ZScaleInterval of the Dask array `source` (its values plus
    `offset`): its samples taken as it takes them, every
    stride-th of the counted values in C order (not masked, finite), without
    holding the array in memory; as [low, high]."""
    interval = need("astropy.visualization").ZScaleInterval()
    dask = need("dask")
    flat = source.ravel()

    blocks = flat.to_delayed().ravel()
    sizes = dask.compute(*[dask.delayed(_counted_size)(b) for b in blocks],
                         **compute)
    total = sum(sizes)
    if total == 0:
        raise ValueError("zscale: no element counts (all are masked, NaN or "
                         "infinite, or there are none)")
    stride = int(max(1.0, total / interval.n_samples))
    wanted = np.arange(0, total, stride)[:interval.n_samples]
    starts = np.cumsum((0,) + tuple(sizes))
    picks = []
    for block, start, stop in zip(blocks, starts[:-1], starts[1:]):
        here = wanted[(wanted >= start) & (wanted < stop)] - start
        if here.size:
            picks.append(dask.delayed(_counted_at)(block, here))
    samples = np.concatenate(dask.compute(*picks, **compute))
    if offset:
        samples = samples.astype(np.float64) + offset
    low, high = interval.get_limits(samples)
    return [float(low), float(high)]


def clipped_exactly(window, offset):
    """Whether `window` gives values held less `offset` (as uint16: offset
    to offset + 65535) the same bytes when those beyond int16 are clipped
    to its ends: where its results there are already those of the ends
    (saturated), by the exact rule."""
    low, high = (fractions.Fraction(b) for b in window)

    def exact(x):
        step = 255 * (x - low) / (high - low) + fractions.Fraction(1, 2)
        return min(max(math.floor(step), 0), 255)

    top = offset + 65535
    return (offset >= -32768 or exact(offset) == exact(-32768)) and \
        (top <= 32767 or exact(top) == exact(32767))


def as_int16(block, offset):
    """`block` held less `offset`, as int16 values clipped to its range."""
    values = block.astype(np.int32)
    values += offset
    np.clip(values, -32768, 32767, out=values)
    return values.astype(np.int16)


def _counted(block):
    """The values of `block` that a data window counts, in C order."""
    data = np.ma.getdata(block)
    keep = ~np.ma.getmaskarray(block)
    if data.dtype.kind == "f":
        keep &= np.isfinite(data)
    return data[keep]


def _counted_size(block):
    return _counted(block).size


def _counted_at(block, where):
    return _counted(block)[where]

def parse_stretch(text):
    """--stretch NAME[:A]: the stretch for to_uint8, checked, or None."""
    if text is None:
        return None
    name, _, value = text.partition(":")
    stretch = (name, value) if value else name
    try:
        if value:
            stretch = (name, float(value))
        lumbyte.stretches.parse(stretch)
    except ValueError as error:
        raise Failure(f"--stretch {text}: "
                      f"{str(error).split(': ', 1)[-1]}") from None
    return stretch


def parse_window(text):
    """--window LOW,HIGH: each side a number, min, max or a percentile of
    the data (0.35%); as [(kind, value)], kind "=" or "%". Or zscale."""
    if text.strip().lower() == "zscale":
        return [("zscale", None), ("zscale", None)]
    words = text.split(",")
    if len(words) != 2:
        raise Failure(f"--window {text}: want LOW,HIGH (numbers, min, max "
                      "or percentiles such as 0.35%)")
    sides = []
    for word in (w.strip().lower() for w in words):
        try:
            if word in ("min", "max"):
                sides.append(("%", 0.0 if word == "min" else 100.0))
            elif word.endswith("%"):
                sides.append(("%", float(word[:-1])))
            else:
                sides.append(("=", float(word)))
        except ValueError:
            raise Failure(f"--window {text}: {word!r} is no number, min, "
                          "max or percentile") from None
    for kind, value in sides:
        if kind == "%" and not 0 <= value <= 100:
            raise Failure(f"--window {text}: a percentile must be between "
                          "0% and 100%")
    return sides


def tasks(result, target, itemsize):
    """The graph that stores each block of `result` in `target`, or with no
    target gathers them: (graph, its last key, {key of a block's last
    task: the source bytes it converts})."""
    HighLevelGraph = need("dask.highlevelgraph").HighLevelGraph
    keys = result.__dask_keys__()
    sources = result.__dask_optimize__(result.__dask_graph__(), keys)
    name = "lumbyte-" + uuid.uuid4().hex
    edges = [np.cumsum((0,) + c).tolist() for c in result.chunks]
    layer, counted = {}, {}
    for index in np.ndindex(*result.numblocks):
        region = tuple(slice(e[i], e[i + 1]) for e, i in zip(edges, index))
        size = itemsize * int(np.prod([s.stop - s.start for s in region]))
        block = (result.name,) + index
        if target is None:
            counted[block] = size
        else:
            layer[(name,) + index] = (operator.setitem, target, region,
                                      block)
            counted[(name,) + index] = size
    if target is None:
        finalize, extra = result.__dask_postcompute__()
        layer[name] = (finalize, keys) + tuple(extra)
    else:
        layer[name] = (len, list(counted))
    graph = HighLevelGraph({name + "-sources": sources, name: layer},
                           {name + "-sources": set(),
                            name: {name + "-sources"}})
    return graph, name, counted


Summary = collections.namedtuple("Summary", "elements read seconds window",
                                 defaults=(None,))


def convert(job, scheduler, progress=None):
    """Runs `job` on `scheduler`, showing `progress` (a Progress or None).
    DST is replaced only when every chunk is written: the point of commit.
    Before it, any failure or signal leaves DST as it was and removes the
    temporary; after it, the run has succeeded, whatever comes."""
    start = time.perf_counter()
    with stoppable():
        window = job.resolve_window(scheduler)
    result = job.result(window)
    try:
        with stoppable():
            target = job.writer.prepare(result, job.temporary)
            graph, final, counted = tasks(result, target,
                                          job.source.dtype.itemsize)
            if progress:
                progress.begin(sum(counted.values()))
            computed = scheduler.run(graph, final, counted, progress)
            job.writer.finish(job.temporary, computed)
        # Returns once DST is the new one, or raises with DST as it was.
        leftover = commit(job.temporary, job.target_path,
                          job.replaceable if job.overwrite else None,
                          job.target_name)
    except BaseException:
        if progress:
            progress.clear()
        scheduler.abort()
        remove(job.temporary)
        raise
    if progress:
        progress.clear()
    if leftover:
        with contextlib.suppress(OSError):
            remove(leftover)
    elements = int(np.prod(result.shape))
    return Summary(elements, elements * job.source.dtype.itemsize,
                   time.perf_counter() - start, job.shown(window))
