# SPDX-License-Identifier: Apache-2.0
"""The progress line of a run on a terminal."""

import threading
import time

from .memory import byte_size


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
                f"{byte_size(self.done)} of {byte_size(self.total)}, " \
                f"{byte_size(rate)}/s"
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
