# SPDX-License-Identifier: Apache-2.0
"""The signals that end a conversion: while one runs, each catchable signal
whose default action ends the process stops it cleanly (DST as it was, no
temporary left) instead. SIGPIPE stays ignored, as Python sets it: a
closed pipe is an error on the write. SIGXFSZ, which Python ignores and a
file size limit sends, stops the run too."""

import contextlib
import signal

# name -> what the command says when it ends a run.
WORDS = {"SIGINT": "interrupted", "SIGTERM": "terminated",
         "SIGHUP": "hung up", "SIGQUIT": "quit",
         "SIGUSR1": "stopped by SIGUSR1", "SIGUSR2": "stopped by SIGUSR2",
         "SIGALRM": "stopped by SIGALRM (a timer)",
         "SIGVTALRM": "stopped by SIGVTALRM (a timer)",
         "SIGPROF": "stopped by SIGPROF (a profiling timer)",
         "SIGXCPU": "stopped by SIGXCPU: the CPU time limit (ulimit -t) "
                    "was reached",
         "SIGXFSZ": "stopped by SIGXFSZ, which a file size limit "
                    "(ulimit -f) sends"}
CAUGHT = tuple(getattr(signal, name) for name in WORDS
               if hasattr(signal, name))


def words(signum):
    """How a run that signal `signum` ended is told."""
    name = signal.Signals(signum).name
    return WORDS.get(name, f"stopped by {name}")


class Stopped(BaseException):
    """A terminating signal arrived."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


class Signals:
    """The signals of one conversion: `pending`, those that came, in order;
    raised as Stopped where the run may stop (stoppable()), and kept for
    later elsewhere, so that the commit and the clean-up are not cut
    short."""

    def __init__(self):
        self.pending = []
        self.armed = False

    def handle(self, signum, frame):
        # Python runs handlers on the main thread only. One Stopped per
        # stoppable() block: the clean-up it starts is not interrupted.
        self.pending.append(signum)
        if self.armed:
            self.armed = False
            raise Stopped(signum)

    @contextlib.contextmanager
    def stoppable(self):
        """Where a signal stops the run."""
        if self.pending:
            raise Stopped(self.pending[0])
        self.armed = True
        try:
            yield
        finally:
            self.armed = False

    @contextlib.contextmanager
    def installed(self):
        """Handles the signals in the block (on the main thread; elsewhere
        none can be), and puts the previous handlers back after it. A
        signal that the process ignores stays ignored, but for SIGXFSZ,
        which Python itself ignores."""
        previous = {}
        try:
            with contextlib.suppress(ValueError):  # not the main thread
                for signum in CAUGHT:
                    if signal.getsignal(signum) is signal.SIG_IGN and \
                            signal.Signals(signum).name != "SIGXFSZ":
                        continue
                    previous[signum] = signal.signal(signum, self.handle)
            yield self
        finally:
            for signum, handler in previous.items():
                signal.signal(signum, handler)
