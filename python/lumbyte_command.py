# SPDX-License-Identifier: Apache-2.0
"""The installed lumbyte command's entry point. It lies outside the package
so that its first signal handlers are in before the package, numpy and the
rest are imported: a Ctrl-C at once ends the command in one line, not a
traceback. Only the standard library is imported here."""

import signal
import sys

# What the command says for these before its own handlers are in: the
# words of lumbyte.signals.WORDS (a test checks that they agree).
EARLY_WORDS = {"SIGINT": "interrupted", "SIGTERM": "terminated",
               "SIGHUP": "hung up", "SIGQUIT": "quit"}


def main():
    """Runs the command (lumbyte.cli.command) and gives its status."""
    started = []

    def stop_early(signum, frame):
        # Until the command's own handlers are in, nothing is written: end
        # quietly. Once it has started, its outcome stands.
        if started:
            return
        try:
            words = EARLY_WORDS[signal.Signals(signum).name]
            sys.stderr.write(f"lumbyte: {words}; nothing written\n")
        except (OSError, ValueError, AttributeError, KeyError):
            pass
        raise SystemExit(128 + signum)

    for name in EARLY_WORDS:
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), stop_early)
    from lumbyte.cli import command
    started.append(True)
    return command()


if __name__ == "__main__":
    sys.exit(main())
