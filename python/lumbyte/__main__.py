# SPDX-License-Identifier: Apache-2.0
"""python -m lumbyte SRC DST: see lumbyte.cli."""

import signal
import sys

from lumbyte.signals import EARLY, words

started = False


def stop_early(signum, frame):
    # Until the command's own handlers are in, nothing is written: end
    # quietly. Once main() has started, its outcome stands.
    if not started:
        try:
            sys.stderr.write(f"lumbyte: {words(signum)}; nothing written\n")
        except (OSError, ValueError, AttributeError):
            pass
        raise SystemExit(128 + signum)


for name in EARLY:
    if hasattr(signal, name):
        signal.signal(getattr(signal, name), stop_early)

from lumbyte.cli import command  # noqa: E402

started = True
sys.exit(command())
