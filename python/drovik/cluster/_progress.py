"""A one-line progress bar on a terminal: members and bytes done, MiB/s, time left."""

import sys
import time

MIB = 1 << 20


def _clock(seconds):
    seconds = int(seconds)
    return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


class Bar:
    """Redrawn at most ten times a second on stream (stderr by default), and only when it
    is a terminal, unless shown says otherwise."""

    def __init__(self, what, members, total_bytes, stream=None, shown=None):
        self.stream = stream or sys.stderr
        self.shown = self.stream.isatty() if shown is None else shown
        self.what, self.members, self.total = what, members, total_bytes
        self.start = time.monotonic()
        self.drawn = 0.0

    def update(self, members_done, bytes_done, force=False):
        if not self.shown:
            return
        now = time.monotonic()
        if not force and now - self.drawn < 0.1:
            return
        self.drawn = now
        elapsed = max(now - self.start, 1e-6)
        rate = bytes_done / elapsed
        left = (self.total - bytes_done) / rate if rate > 0 else 0
        width = 24
        filled = width * bytes_done // self.total if self.total else width
        self.stream.write(
            "\r%s [%s%s] %d/%d members  %.1f/%.1f MiB  %.1f MiB/s  %s left "
            % (self.what, "#" * filled, "." * (width - filled), members_done, self.members,
               bytes_done / MIB, self.total / MIB, rate / MIB, _clock(left)))
        self.stream.flush()

    def close(self):
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()
