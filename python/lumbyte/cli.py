# SPDX-License-Identifier: Apache-2.0
"""lumbyte SRC DST: converts an array file of float32, float64 or uint16 to
uint8 with Dask, chunk by chunk, so that it may be larger than memory.

    python3 -m lumbyte SRC DST [--scheduler tcp://HOST:PORT]
                       [--chunks N,N,...] [--overwrite]

SRC: .npy, .tif/.tiff (a page or a stack) or a .zarr array folder.
DST: .zarr, .tif/.tiff, .npy or .png (2-D, or height x width x 3 or 4).
The output is written to a hidden sibling of DST that replaces DST only when
every chunk is written. On a cluster, SRC and DST must be on a file system
that every worker sees under the same path.
"""

import argparse
import collections.abc
import contextlib
import importlib
import json
import logging
import os
import shutil
import signal
import socket
import sys
import threading
import time
import uuid
import warnings

import numpy as np

import lumbyte

SUPPORTED = (np.dtype(np.float32), np.dtype(np.float64), np.dtype(np.uint16))
SUPPORTED_NAMES = "float32, float64 or uint16"
SOURCE_FORMATS = (".npy", ".tif", ".tiff", ".zarr")
TARGET_FORMATS = (".zarr", ".tif", ".tiff", ".npy", ".png")
WRITE_BLOCK_BYTES = 64 << 20
# Classic TIFF offsets are 32-bit; leave room for the pages' headers.
BIGTIFF_FROM = 2**32 - 2**25
DEBIAN_PACKAGES = {"dask": "python3-dask", "distributed": "python3-distributed",
                   "zarr": "python3-zarr", "tifffile": "python3-tifffile",
                   "PIL": "python3-pil"}


class Failure(Exception):
    """Bad input or a failed run, told to the user in one line."""


class Stopped(BaseException):
    """SIGINT or SIGTERM arrived."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def need(module):
    try:
        return importlib.import_module(module)
    except ImportError:
        package = DEBIAN_PACKAGES[module.split(".")[0]]
        raise Failure(f"this needs {module}: apt-get install {package}") \
            from None


def extension(path):
    return os.path.splitext(path.rstrip("/" + os.sep))[1].lower()


# --- sources: small picklable readers that open the file where they run ----

class NpySource:
    def __init__(self, path):
        try:
            # allow_pickle=False: an object array is refused, never unpickled.
            array = np.load(path, mmap_mode="r", allow_pickle=False)
        except (ValueError, EOFError) as error:
            raise Failure(f"{path}: not a readable .npy file ({error})") \
                from None
        if not isinstance(array, np.memmap):
            raise Failure(f"{path}: not a .npy array file")
        self.path, self.shape, self.dtype = path, array.shape, array.dtype
        self.offset = array.offset
        self.order = "F" if array.flags.f_contiguous and array.ndim > 1 \
            and not array.flags.c_contiguous else "C"
        self.ndim, self.chunks, self._array = array.ndim, None, None

    def __getstate__(self):
        return dict(self.__dict__, _array=None)

    def __getitem__(self, key):
        if self._array is None:
            self._array = np.memmap(self.path, dtype=self.dtype, mode="r",
                                    offset=self.offset, shape=self.shape,
                                    order=self.order)
        return self._array[key]


class TiffSource:
    """A TIFF's first series, read page by page when its pages tile it."""

    def __init__(self, path):
        tifffile = need("tifffile")
        self.path = path
        messages = []
        handler = _ListHandler(messages)
        logger = logging.getLogger("tifffile")
        logger.addHandler(handler)
        try:
            with warnings.catch_warnings(record=True) as caught, \
                    tifffile.TiffFile(path) as tif:
                series = tif.series[0] if tif.series else None
                page_count = len(tif.pages)
                messages += [str(w.message) for w in caught]
                if series is not None:
                    self.shape, self.dtype = tuple(series.shape), series.dtype
                    page_shape = tuple(series.keyframe.shape)
                    lead = self.shape[:len(self.shape) - len(page_shape)]
                    # Pages load lazily: look at them while the file is open.
                    paged = self.shape[len(lead):] == page_shape and \
                        int(np.prod(lead)) == len(series.pages) and \
                        None not in series.pages
        except Failure:
            raise
        except Exception as error:
            raise Failure(f"{path}: not a readable TIFF file ({error})") \
                from None
        finally:
            logger.removeHandler(handler)
        if series is None or page_count == 0 or 0 in self.shape:
            why = f" ({messages[0]})" if messages else ""
            raise Failure(f"{path}: no image in this TIFF file{why}")
        if paged:
            self.lead, self.chunks = lead, (1,) * len(lead) + page_shape
        else:
            self.lead, self.chunks = None, self.shape  # read whole
        self.ndim = len(self.shape)
        self._local = None

    def __getstate__(self):
        return dict(self.__dict__, _local=None)

    def _series(self):
        # One open file per thread: tifffile's reads share a file position.
        if self._local is None:
            self._local = threading.local()
        local = self._local
        if getattr(local, "tif", None) is None:
            local.tif = need("tifffile").TiffFile(self.path)
        return local.tif.series[0]

    def __getitem__(self, key):
        series = self._series()
        if self.lead is None:
            return series.asarray()[key]
        key = key + (slice(None),) * (self.ndim - len(key))
        lead_key, page_key = key[:len(self.lead)], key[len(self.lead):]
        ranges = [range(*k.indices(n)) for k, n in zip(lead_key, self.lead)]
        out = np.empty(tuple(len(r) for r in ranges) +
                       tuple(len(range(*k.indices(n))) for k, n in
                             zip(page_key, self.shape[len(self.lead):])),
                       dtype=self.dtype)
        for index in np.ndindex(*out.shape[:len(self.lead)]):
            page = np.ravel_multi_index(
                tuple(r[i] for r, i in zip(ranges, index)), self.lead) \
                if self.lead else 0
            out[index] = series.pages[page].asarray()[page_key]
        return out


class _ListHandler(logging.Handler):
    def __init__(self, messages):
        super().__init__(logging.WARNING)
        self.messages = messages

    def emit(self, record):
        self.messages.append(record.getMessage())


def zarr_metadata(path):
    """The .zarray of a zarr array folder, checked before zarr reads it:
    zarr decodes an object array's fill value (and its chunks) with pickle."""
    if not os.path.isdir(path):
        raise Failure(f"{path}: not a zarr array folder")
    meta_path = os.path.join(path, ".zarray")
    if not os.path.isfile(meta_path):
        if os.path.isfile(os.path.join(path, ".zgroup")):
            raise Failure(f"{path}: a zarr group, not an array; name one of "
                          "its arrays")
        raise Failure(f"{path}: not a zarr array (no .zarray)")
    try:
        with open(meta_path, "rb") as f:
            meta = json.loads(f.read().decode("utf-8"))
        dtype = meta["dtype"]
        if not isinstance(dtype, str):
            raise Failure(f"{path}: dtype {dtype!r}; want {SUPPORTED_NAMES}")
        dtype = np.dtype(dtype)
    except Failure:
        raise
    except (ValueError, TypeError, KeyError, UnicodeDecodeError) as error:
        raise Failure(f"{path}: unreadable zarr metadata ({error})") \
            from None
    if dtype.newbyteorder("=") not in SUPPORTED:
        raise Failure(f"{path}: dtype {dtype}; want {SUPPORTED_NAMES}")
    codecs = [meta.get("compressor")] + list(meta.get("filters") or [])
    if any(isinstance(c, dict) and c.get("id") == "pickle" for c in codecs):
        raise Failure(f"{path}: uses the pickle codec; refused, as "
                      "decoding it could run code")
    return meta


class ZarrSource:
    def __init__(self, path):
        zarr_metadata(path)
        zarr = need("zarr")
        try:
            self.array = zarr.open_array(zarr.DirectoryStore(path), mode="r")
        except Exception as error:
            raise Failure(f"{path}: not a readable zarr array ({error})") \
                from None
        self.shape, self.dtype = self.array.shape, self.array.dtype
        self.ndim, self.chunks = self.array.ndim, self.array.chunks

    def __getitem__(self, key):
        return self.array[key]


def open_source(path):
    kind = extension(path)
    if kind not in SOURCE_FORMATS:
        raise Failure(f"{path}: unknown source format; want "
                      + ", ".join(SOURCE_FORMATS))
    if not os.path.exists(path):
        raise Failure(f"{path}: no such file or folder")
    if kind == ".zarr":
        source = ZarrSource(path)
    else:
        if not os.path.isfile(path):
            raise Failure(f"{path}: not a file")
        if not os.access(path, os.R_OK):
            raise Failure(f"{path}: not readable")
        source = NpySource(path) if kind == ".npy" else TiffSource(path)
    if source.dtype.newbyteorder("=") not in SUPPORTED:
        raise Failure(f"{path}: dtype {source.dtype}; want {SUPPORTED_NAMES}")
    return source


# --- targets: written through a temporary sibling --------------------------

class FileTarget:
    """Writes blocks into an existing file at `offset`, as a C-order uint8
    array of `shape`, with positioned writes: no shared mapping, so workers
    on other hosts do not overwrite each other's pages. Never creates the
    file, so a late write after an abort cannot bring it back."""

    def __init__(self, path, offset, shape):
        self.path, self.offset, self.shape = path, offset, tuple(shape)

    def __setitem__(self, key, value):
        value = np.ascontiguousarray(value, dtype=np.uint8)
        if not value.size:
            return
        starts = [k.indices(n)[0] for k, n in zip(key, self.shape)]
        # Dimensions from `whole` on are covered whole, so each index of the
        # dimensions before `whole - 1` starts one contiguous run.
        whole = len(self.shape)
        while whole > 0 and value.shape[whole - 1] == self.shape[whole - 1]:
            whole -= 1
        outer = max(whole - 1, 0)
        runs = value.reshape((-1, int(np.prod(value.shape[outer:]))))
        # The file offset of each run's first element, all at once.
        grid = np.indices(value.shape[:outer]).reshape(outer, -1) \
            if outer else np.zeros((0, 1), dtype=np.intp)
        first = [grid[d] + starts[d] for d in range(outer)] + \
            [np.full(len(runs), starts[d]) for d in range(outer, len(starts))]
        positions = self.offset + (np.ravel_multi_index(first, self.shape)
                                   if self.shape else np.zeros(1, np.intp))
        fd = os.open(self.path, os.O_WRONLY)  # no O_CREAT, see above
        try:
            for run, position in zip(runs, positions.tolist()):
                data = memoryview(run)
                while data:
                    written = os.pwrite(fd, data, position)
                    data, position = data[written:], position + written
        finally:
            os.close(fd)


class GuardedStore(collections.abc.MutableMapping):
    """A zarr DirectoryStore that refuses writes once its folder is gone, so
    that a chunk still in flight after an abort cannot recreate the removed
    temporary. Pickles as its path."""

    def __init__(self, path):
        self.path, self._store = path, None

    def __getstate__(self):
        return {"path": self.path, "_store": None}

    @property
    def store(self):
        if self._store is None:
            self._store = need("zarr").DirectoryStore(self.path)
        return self._store

    def __setitem__(self, key, value):
        if not os.path.isdir(self.path):
            raise OSError(f"{self.path}: output removed")
        self.store[key] = value

    def __getitem__(self, key):
        return self.store[key]

    def __delitem__(self, key):
        del self.store[key]

    def __iter__(self):
        return iter(self.store)

    def __len__(self):
        return len(self.store)


def png_shape_ok(shape):
    return (len(shape) == 2 or (len(shape) == 3 and shape[2] in (3, 4))) \
        and 0 not in shape


def parse_chunks(text, shape):
    try:
        chunks = tuple(int(c) for c in text.split(","))
    except ValueError:
        raise Failure(f"--chunks {text}: want integers separated by commas") \
            from None
    if len(chunks) != len(shape):
        raise Failure(f"--chunks {text}: {len(chunks)} sizes for "
                      f"{len(shape)} dimensions")
    if any(c < 1 and c != -1 for c in chunks):
        raise Failure(f"--chunks {text}: sizes must be positive (or -1 for "
                      "a whole dimension)")
    return tuple(n if c == -1 else c for c, n in zip(chunks, shape))


def write_chunks(result, budget=WRITE_BLOCK_BYTES):
    """Blocks for a file output: whole along the trailing dimensions, as far
    as `budget` bytes allow, so that each block is written in long runs."""
    chunks = [max(c[0], 1) if c else 1 for c in result.chunks]
    for d in reversed(range(1, result.ndim)):
        wider = chunks[:d] + list(result.shape[d:])
        if int(np.prod(wider)) > budget:
            break
        chunks = wider
    return tuple(chunks)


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


def remove_partial_chunks(folder):
    # zarr writes a chunk to ".name.<hex>.partial" and renames it; a worker
    # killed in between leaves one, which the recomputed chunk does not.
    for root, _, files in os.walk(folder):
        for name in files:
            if name.startswith(".") and name.endswith(".partial"):
                remove(os.path.join(root, name))


def replace(temporary, target):
    """Puts `temporary` at `target`, replacing whatever is there."""
    if not os.path.lexists(target):
        os.rename(temporary, target)
    elif not os.path.isdir(temporary) and not (os.path.isdir(target) and
                                               not os.path.islink(target)):
        os.replace(temporary, target)  # one atomic step
    else:
        old = temporary_sibling(target, "old")
        os.rename(target, old)
        try:
            os.rename(temporary, target)
        except BaseException:
            os.rename(old, target)
            raise
        remove(old)


# --- running on a scheduler -------------------------------------------------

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


class Local:
    """Dask's threaded scheduler on a pool of our own, so that an abort can
    wait for the chunks still being written."""

    name = "threads"

    def __init__(self):
        from concurrent.futures import ThreadPoolExecutor
        self.pool = ThreadPoolExecutor(os.cpu_count() or 1)

    def run(self, stored, progress):
        dask = need("dask")
        bar = need("dask.diagnostics").ProgressBar(out=sys.stderr) \
            if progress else contextlib.nullcontext()
        with bar:
            return dask.compute(stored, scheduler="threads", pool=self.pool)[0]

    def abort(self):
        self.pool.shutdown(wait=True, cancel_futures=True)

    def close(self):
        self.pool.shutdown(wait=True)


def reachable(address):
    # distributed retries a refused connection until its timeout; a plain
    # connect tells at once that nothing listens there.
    if not address.startswith("tcp://"):
        return
    host, _, port = address[len("tcp://"):].rpartition(":")
    try:
        socket.create_connection((host.strip("[]"), int(port)), 10).close()
    except ValueError:
        raise Failure(f"--scheduler {address}: want tcp://HOST:PORT") \
            from None
    except OSError as error:
        raise Failure(f"cannot reach the scheduler at {address} "
                      f"({error.strerror or error})") from None


class Cluster:
    def __init__(self, address, modules):
        distributed = need("distributed")
        # Its asyncio leftovers ("Future exception was never retrieved")
        # are no message for the user.
        for name in ("distributed", "asyncio"):
            logging.getLogger(name).setLevel(logging.CRITICAL)
        self.address, self.futures, self.keys = address, [], []
        reachable(address)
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

    def run(self, stored, progress):
        distributed = need("distributed")
        self.keys = [str(k) for k in stored.__dask_graph__()]
        future = self.client.compute(stored)
        self.futures = [future]
        if progress:
            with contextlib.redirect_stdout(sys.stderr):
                distributed.progress(future)
        return future.result()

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


# --- the command -------------------------------------------------------------

class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, f"lumbyte: {message} (see lumbyte --help)\n")


def parse(argv):
    parser = Parser(prog="lumbyte", description=__doc__.split("\n\n")[0],
                    formatter_class=argparse.RawDescriptionHelpFormatter,
                    epilog=__doc__.split("\n\n", 2)[2])
    parser.add_argument("source", metavar="SRC")
    parser.add_argument("target", metavar="DST")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a Dask distributed scheduler, tcp://HOST:PORT; "
                             "by default Dask's threads in this process")
    parser.add_argument("--chunks", metavar="N,N,...",
                        help="chunk shape for the work and a zarr DST "
                             "(-1: a whole dimension); by default a zarr "
                             "SRC's chunks, a TIFF's pages, or Dask's choice")
    parser.add_argument("--overwrite", action="store_true",
                        help="replace DST if it exists")
    return parser.parse_args(argv)


class Job:
    def __init__(self, args):
        self.args = args
        self.source_path = os.path.abspath(args.source)
        self.target_path = os.path.abspath(args.target)
        self.kind = extension(args.target)
        if self.kind not in TARGET_FORMATS:
            raise Failure(f"{args.target}: unknown output format; want "
                          + ", ".join(TARGET_FORMATS))
        if os.path.lexists(self.target_path) and not args.overwrite:
            raise Failure(f"{args.target}: exists; give --overwrite to "
                          "replace it")
        folder = os.path.dirname(self.target_path)
        if not os.path.isdir(folder):
            raise Failure(f"{args.target}: folder {folder} does not exist")
        need("dask.array")
        self.source = open_source(self.source_path)
        shape = self.source.shape
        if self.kind == ".png" and not png_shape_ok(shape):
            raise Failure(f"{args.target}: a PNG needs height x width, or "
                          f"height x width x 3 or 4; the source is {shape}")
        if self.kind in (".tif", ".tiff"):
            if len(shape) < 2 or 0 in shape:
                raise Failure(f"{args.target}: a TIFF needs an image of at "
                              f"least height x width; the source is {shape}")
            need("tifffile")
        if self.kind == ".png":
            need("PIL.Image")
        if self.kind == ".zarr":
            need("zarr")
        if args.chunks:
            self.chunks = parse_chunks(args.chunks, shape)
        else:
            self.chunks = self.source.chunks or "auto"
        self.modules = ["lumbyte", "numpy", "dask"]
        if ".zarr" in (self.kind, extension(self.source_path)):
            self.modules.append("zarr")
        if extension(self.source_path) in (".tif", ".tiff"):
            self.modules.append("tifffile")

    def result(self):
        da = need("dask.array")
        array = da.from_array(self.source, chunks=self.chunks, lock=False,
                              asarray=False, fancy=False,
                              name="lumbyte-read-" + uuid.uuid4().hex)
        result = lumbyte.to_uint8(array)
        if self.kind in (".npy", ".tif", ".tiff") and not self.args.chunks:
            result = result.rechunk(write_chunks(result))
        return result

    def prepare(self, result, temporary):
        """Creates the empty output at `temporary`; returns the target
        that da.store fills, or None for a PNG (made in memory)."""
        shape = result.shape
        if self.kind == ".zarr":
            chunks = tuple(max(c[0], 1) if c else 1 for c in result.chunks)
            zarr = need("zarr")
            os.mkdir(temporary)
            return zarr.open_array(GuardedStore(temporary), mode="w-",
                                   shape=shape, chunks=chunks,
                                   dtype=np.uint8)
        if self.kind == ".npy":
            array = np.lib.format.open_memmap(temporary, mode="w+",
                                              dtype=np.uint8, shape=shape)
        elif self.kind in (".tif", ".tiff"):
            tifffile = need("tifffile")
            size = int(np.prod(shape))
            rgb = len(shape) == 3 and shape[2] in (3, 4)
            array = tifffile.memmap(
                temporary, shape=shape, dtype=np.uint8,
                photometric="rgb" if rgb else "minisblack",
                bigtiff=size >= BIGTIFF_FROM)
        else:
            return None
        offset = array.offset
        del array
        return FileTarget(temporary, offset, shape)

    def write_png(self, image, temporary):
        Image = need("PIL.Image")
        Image.fromarray(np.asarray(image)).save(temporary, format="PNG")


def convert(args, scheduler_box):
    job = Job(args)
    scheduler = Cluster(args.scheduler, job.modules) if args.scheduler \
        else Local()
    scheduler_box.append(scheduler)
    result = job.result()
    temporary = temporary_sibling(job.target_path, "tmp")
    progress = sys.stderr.isatty()
    da = need("dask.array")
    start = time.perf_counter()
    try:
        target = job.prepare(result, temporary)
        if target is None:
            job.write_png(scheduler.run(result, progress), temporary)
        else:
            scheduler.run(da.store(result, target, lock=False,
                                   compute=False), progress)
        if job.kind == ".zarr":
            remove_partial_chunks(temporary)
        # Once DST is replaced the run has succeeded: a signal then waits
        # until the last line is out, which must not say "nothing written".
        with deferred_signals():
            replace(temporary, job.target_path)
            seconds = time.perf_counter() - start
            elements = int(np.prod(result.shape))
            read = elements * job.source.dtype.itemsize
            print(f"lumbyte: {args.source} -> {args.target}: {elements} "
                  f"elements, {read} bytes read, {elements} written, "
                  f"{seconds:.2f} s, {read / max(seconds, 1e-9) / 1e9:.2f} "
                  f"GB/s ({scheduler.name})", flush=True)
    except BaseException:
        with deferred_signals():
            scheduler.abort()
            remove(temporary)
        raise


_deferring = []   # non-empty while signals wait; holds those that came
_pending = []


def _on_signal(signum, frame):
    if _deferring:
        _pending.append(signum)
        return
    raise Stopped(signum)


@contextlib.contextmanager
def deferred_signals():
    _deferring.append(True)
    try:
        yield
    finally:
        _deferring.pop()


def main(argv=None):
    args = parse(sys.argv[1:] if argv is None else argv)
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, _on_signal)
    logging.getLogger("tifffile").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore")
    box = []
    try:
        convert(args, box)
        status = 0
    except Failure as error:
        message, status = str(error), 1
    except Stopped as stop:
        message = "interrupted; nothing written" if stop.signum == \
            signal.SIGINT else "terminated; nothing written"
        status = 128 + stop.signum
    except KeyboardInterrupt:
        message, status = "interrupted; nothing written", 128 + signal.SIGINT
    except MemoryError:
        message, status = "out of memory; try smaller --chunks", 1
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        message = f"{where}{error.strerror or error}; nothing written"
        status = 1
    except Exception as error:
        message = f"{type(error).__name__}: {error}; nothing written"
        status = 1
    finally:
        with deferred_signals():
            for scheduler in box:
                scheduler.close()
    if status:
        print(f"lumbyte: {' '.join(message.split())}", file=sys.stderr,
              flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
