# SPDX-License-Identifier: Apache-2.0
"""lumbyte SRC DST: converts an array file of float16, float32, float64,
uint16 or int16 to uint8 with Dask, chunk by chunk, so that it may be larger
than memory, by the fixed rule of its dtype or through a window, with a
transfer curve or a colour map if asked.

    python3 -m lumbyte SRC DST [--scheduler tcp://HOST:PORT]
                       [--chunks N,N,...] [--window LOW,HIGH]
                       [--stretch NAME[:A]] [--hdu HDU] [--colormap NAME]
                       [--overwrite] [--debug]

SRC: .npy, .tif/.tiff (a page or a stack), a zarr array folder (.zarr, or
any folder holding .zarray), a 16-bit grey .png, DICOM (.dcm, or a folder
of one series: its physical values through the file's own window) or FITS
(.fits/.fit/.fts, also gzipped: its physical values from min to max).
DST: .zarr, .tif/.tiff, .npy or .png (2-D, or height x width x 3 or 4);
with --colormap NAME, RGBA pixels through that matplotlib colour map, in a
.png or .tif/.tiff (RGB with an alpha sample), from a grey SRC.
The output is written to a hidden sibling of DST that replaces DST only when
every chunk is written; --overwrite replaces only what lumbyte writes, never
SRC. A name that starts with '-': ./-name, or -- before SRC. On a cluster,
SRC and DST must be on a file system that every worker sees under the same
path. Status: 0 once DST is written, 128 + the signal for a signal before
that, 2 for a wrong command line, 1 otherwise (DST then as it was).
"""

import argparse
import contextlib
import errno
import logging
import os
import signal
import sys
import traceback
import types
import warnings

import lumbyte

from . import formats, memory, run, schedulers
from .errors import Failure
from .formats.base import supported_names
from .progress import Progress
from .signals import Signals, Stopped, words


class Usage(Exception):
    """A wrong command line."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Usage(message)


class Version(argparse.Action):
    def __init__(self, **kwargs):
        super().__init__(nargs=0, default=argparse.SUPPRESS, **kwargs)

    def __call__(self, parser, namespace, values, option_string=None):
        try:
            library = f"libktlumbyte {lumbyte.version} " \
                f"({lumbyte.library_path})"
        except OSError as error:
            library = f"libktlumbyte not loadable: {error}"
        print(f"lumbyte {lumbyte.__version__}, {library}")
        parser.exit()


# Options whose values may start with a dash: -1,20 or -1000,400.
DASHED_VALUES = ("--chunks", "--window", "--stretch")


def joined_values(argv):
    # argparse takes "-1,20" for an option, so `--chunks -1,20` would lack
    # its value: the word after such an option (or its abbreviation) is its
    # value.
    out, argv = [], list(argv)
    while argv:
        word = argv.pop(0)
        if word == "--":
            return out + [word] + argv
        named = [o for o in DASHED_VALUES if len(word) > 2 and o.startswith(word)]
        if len(named) == 1 and argv:
            word = f"{named[0]}={argv.pop(0)}"
        out.append(word)
    return out


def parse(argv):
    parser = Parser(prog="lumbyte", description=__doc__.split("\n\n")[0],
                    usage="%(prog)s SRC DST [--scheduler ADDRESS] "
                          "[--chunks N,N,...] [--window LOW,HIGH] "
                          "[--stretch NAME[:A]] " +
                          "".join(f"[--{o.name} {o.metavar}] "
                                  for o, _ in formats.options().values()) +
                          "[--colormap NAME] [--overwrite] [--debug]",
                    formatter_class=argparse.RawDescriptionHelpFormatter,
                    epilog=__doc__.split("\n\n", 2)[2])
    parser.add_argument("source", metavar="SRC", nargs="?",
                        help="the array to convert: "
                             f"{', '.join(formats.extensions('reads'))} "
                             "(a zarr array folder), a folder of a DICOM "
                             "series, of "
                             f"{supported_names()}")
    parser.add_argument("target", metavar="DST", nargs="?",
                        help="the uint8 output, in the format its extension "
                             f"names: {', '.join(formats.extensions('writes'))}"
                             "; must not exist unless --overwrite")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a Dask distributed scheduler, tcp://HOST:PORT "
                             "(or HOST:PORT); by default Dask's threads in "
                             "this process")
    parser.add_argument("--chunks", metavar="N,N,...",
                        help="block shape of the work and chunk shape of a "
                             "zarr DST (-1: a whole dimension), rounded up "
                             "to whole stored chunks or pages of SRC; .npy "
                             "and TIFF outputs are written in long runs "
                             "whatever it says; by default from SRC's "
                             "storage and DST's layout")
    parser.add_argument("--window", metavar="LOW,HIGH",
                        help="convert through this intensity window, LOW to "
                             "0 and HIGH to 255 (HIGH < LOW inverts): "
                             "numbers, min and max, or percentiles of the "
                             "data such as 0.35%%,99.65%%; or zscale "
                             "(astropy's); by default the fixed rule of "
                             "SRC's dtype, a DICOM file's own window, a "
                             "FITS file's min,max")
    parser.add_argument("--stretch", metavar="NAME[:A]",
                        help="a transfer curve after the window, exact to "
                             "the byte: linear, sqrt, squared, power:A, "
                             "log[:A], asinh[:A], sinh[:A], powerdist[:A] "
                             "(astropy's names and defaults)")
    for option, _ in formats.options().values():
        parser.add_argument(f"--{option.name}", metavar=option.metavar,
                            help=option.help)
    parser.add_argument("--colormap", metavar="NAME",
                        help="write RGBA pixels through this matplotlib "
                             "colour map (viridis, gray, ...): a .png or "
                             ".tif/.tiff DST (RGB with an alpha sample) of "
                             "a grey SRC; needs matplotlib")
    parser.add_argument("--overwrite", action="store_true",
                        help="replace DST if it exists and holds what "
                             "lumbyte writes (a file of its format, a zarr "
                             "array folder)")
    parser.add_argument("--debug", action="store_true",
                        help="show the traceback of an unexpected error")
    parser.add_argument("--version", action=Version,
                        help="show the package's and the library's version")
    args, unknown = parser.parse_known_args(joined_values(argv))
    if unknown:
        word = unknown[0]
        hint = f"; for a file of that name: ./{word}, or -- before SRC" \
            if word.startswith("-") else ""
        parser.error(f"unrecognized argument {word}{hint}")
    if args.target is None:
        parser.error("SRC and DST are required")
    return args


@contextlib.contextmanager
def conversion_scope(signals):
    """What the command changes in its process for one conversion, undone
    after it: the signal handlers (first, so that a signal at once is
    handled), the warnings filter and the loggers of the libraries whose
    chatter is no message for the user. tifffile's records still reach a
    handler of its logger (the TIFF reader's reasons), only not stderr."""
    with signals.installed():
        loggers = {name: logging.getLogger(name) for name in
                   ("tifffile", "distributed", "asyncio", "pydicom")}
        saved = {name: (logger.level, logger.propagate)
                 for name, logger in loggers.items()}
        quiet = logging.NullHandler()
        loggers["tifffile"].addHandler(quiet)
        loggers["tifffile"].propagate = False
        for name in ("distributed", "asyncio", "pydicom"):
            loggers[name].setLevel(logging.CRITICAL)
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                yield
        finally:
            loggers["tifffile"].removeHandler(quiet)
            for name, logger in loggers.items():
                logger.level, logger.propagate = saved[name]


def say(line, stream=None):
    """Writes one line of the command's, however broken the stream is: a
    closed terminal must not turn the outcome into a traceback."""
    with contextlib.suppress(OSError, ValueError, AttributeError):
        stream = stream or sys.stderr
        stream.write(f"lumbyte: {' '.join(line.split())}\n")
        stream.flush()


def convert(args, state):
    signals = state.signals
    with signals.stoppable():
        options = {name: getattr(args, name) for name in formats.options()}
        state.job = run.Job(args.source, args.target, args.chunks,
                            args.overwrite, window=args.window,
                            options=options, stretch=args.stretch,
                            colormap=args.colormap)
        state.scheduler = schedulers.Cluster(args.scheduler,
                                             state.job.modules) \
            if args.scheduler else schedulers.Local()
    terminal = sys.stderr is not None and sys.stderr.isatty()
    return run.convert(state.job, state.scheduler, signals,
                       Progress(sys.stderr) if terminal else None)


def out_of_memory(job):
    """The line for a MemoryError: the limit that was reached, and --chunks
    only where smaller blocks would take less."""
    limit, what = memory.limiting()
    where = f"{job.source_name} -> {job.target_name}: " if job else ""
    line = f"{where}out of memory"
    if limit:
        line += f" ({what} is {memory.byte_size(limit)})"
    if job is None or job.source.chunks is None or \
            tuple(job.chunks.read) != tuple(job.source.chunks):
        line += "; try smaller --chunks"
    return line + "; nothing written"


def failure(error, job):
    """The one line for an error that ended the run before its commit."""
    during = f"{job.source_name} -> {job.target_name}: " if job else ""
    if isinstance(error, Failure):
        return str(error)
    if isinstance(error, Stopped):
        return f"{words(error.signum)}; nothing written"
    if isinstance(error, KeyboardInterrupt):
        return f"{words(signal.SIGINT)}; nothing written"
    if isinstance(error, MemoryError):
        return out_of_memory(job)
    if isinstance(error, OSError):
        reason = error.strerror or str(error)
        if error.errno == errno.EFBIG:
            reason += " (beyond the file size limit, ulimit -f, or the " \
                "file system's)"
        name = os.fsdecode(error.filename) if error.filename else ""
        if job and name.startswith(job.temporary):  # our hidden sibling
            folder = os.path.dirname(job.target_path)
            return f"{job.target_name}: cannot write in {folder} " \
                f"({reason}); nothing written"
        where = f"{name}: " if name else during
        return f"{where}{reason}; nothing written"
    return f"{during}{type(error).__name__}: {error}; nothing written"


def status_of(error):
    if isinstance(error, Stopped):
        return 128 + error.signum
    if isinstance(error, KeyboardInterrupt):
        return 128 + signal.SIGINT
    return 1


def report(args, summary, scheduler):
    """Prints the summary line; False if stdout would not take it."""
    number = run.number
    line = f"lumbyte: {args.source} -> {args.target}: {summary.elements} " \
        f"elements, {summary.read} bytes read, " \
        f"{summary.written or summary.elements} written, " \
        f"{summary.seconds:.2f} s, " \
        f"{summary.read / max(summary.seconds, 1e-9) / 1e9:.2f} GB/s " \
        f"({scheduler.name}" + (f", window {number(summary.window[0])} to "
                                 f"{number(summary.window[1])})"
                                 if summary.window else ")")
    try:
        print(line, flush=True)
        return True
    except (OSError, ValueError, AttributeError) as error:
        # DST is written: the run stands.
        say(f"{args.target}: written; the summary could not go to stdout "
            f"({getattr(error, 'strerror', None) or error})")
        return False


def main(argv=None):
    """The command: returns its exit status. Changes nothing in its
    process that outlives the call."""
    signals = Signals()
    with conversion_scope(signals):
        return _main(sys.argv[1:] if argv is None else argv, signals)


def command():
    """The installed command and python -m lumbyte: main() in a process
    that ends with it. A Dask client's asyncio leftovers, collected at exit
    after main() has restored the loggers, are no message for the user; an
    unwritable stdout must not fail again when Python flushes it at exit."""
    status = main()
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    try:
        sys.stdout.flush()
    except (OSError, ValueError, AttributeError):
        with contextlib.suppress(Exception):
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, sys.stdout.fileno())
            os.close(devnull)
    return status


def _main(argv, signals):
    try:
        args = parse(argv)
    except Usage as error:
        say(f"{error} (see lumbyte --help)")
        return 2
    except SystemExit as done:  # --help, --version
        return done.code or 0
    state = types.SimpleNamespace(job=None, scheduler=None, signals=signals)
    try:
        summary = convert(args, state)
    except (Exception, Stopped, KeyboardInterrupt) as error:
        # A signal during the clean-up that follows waits and changes
        # nothing: DST is as it was either way, and this error is why.
        if args.debug and not isinstance(error, (Failure, Stopped)):
            with contextlib.suppress(OSError, ValueError):
                traceback.print_exception(type(error), error,
                                          error.__traceback__)
        say(failure(error, state.job))
        return status_of(error)
    finally:
        if state.scheduler:
            state.scheduler.close()
    for note in state.job.notes:
        say(note)
    report(args, summary, state.scheduler)
    if signals.pending:
        # The signal came after the commit: DST is complete, the run stands.
        say(f"{words(signals.pending[0])} after {args.target} was written; "
            "it is complete")
    return 0


if __name__ == "__main__":
    sys.exit(main())
