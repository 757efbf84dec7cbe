"""python3 -m drovik.cluster compress|decompress|test INPUT [OUTPUT] --scheduler ADDRESS

Exit codes as drovik's: 0 ok, 1 a failed run, 2 a usage error; 128 + the signal's number
for a run ended by SIGHUP, SIGINT or SIGTERM (129, 130, 143)."""

import argparse
import logging
import os
import signal
import sys

import drovik
import drovik.cluster as cluster

CLOSE_SECONDS = 5
CHUNK_MAX = 4 << 20
# What one task holds at its peak on a 64 MiB member of model 2, on up to 15 threads (the
# library's documented bounds for members of that size; model 1 needs less).
MEMORY_NOTE = ("Memory: one model-2 task on a 64 MiB member needs up to about 1.5 GiB to "
               "compress and 2 GiB to decompress or test (on up to 15 threads); give each "
               "worker that much per thread it runs (dask-worker --memory-limit).")
# The units dvk and drovik take: binary, in three spellings each.
SIZE_UNITS = {"": 0, "K": 10, "KiB": 10, "k": 10, "M": 20, "MiB": 20, "m": 20, "G": 30,
              "GiB": 30, "g": 30}


def size(text, low, high, shown):
    """Decimal digits with an optional unit (K, KiB or k; M, MiB or m; G, GiB or g: binary),
    low .. high (shown so in the message)."""
    digits = text[:len(text) - len(text.lstrip("0123456789"))]
    unit = text[len(digits):]
    if not digits or unit not in SIZE_UNITS:
        raise argparse.ArgumentTypeError("not a size: %r (digits, then K, M or G; KiB, MiB "
                                         "or GiB; k, m or g)" % text)
    value = int(digits) << SIZE_UNITS[unit]
    if not low <= value <= high:
        raise argparse.ArgumentTypeError("%s is outside %s" % (text, shown))
    return value


def member_size(text):
    """A size of 1 MiB .. 2 GiB - 1, as `dvk --member-size` reads it."""
    return size(text, cluster.MEMBER_SIZE_MIN, cluster.MEMBER_SIZE_MAX, "1M .. 2G-1")


def chunk_size(text):
    """0 (automatic) or a size of 256 .. 4 MiB, as `dvk --chunk` reads it."""
    value = size(text, 0, CHUNK_MAX, "256 .. 4M")
    if 0 < value < 256:
        raise argparse.ArgumentTypeError("%s is outside 256 .. 4M" % text)
    return value


def thread_count(text):
    if not text.isdigit() or int(text) > cluster.THREADS_MAX:
        raise argparse.ArgumentTypeError("bad thread count %r (0..%d)"
                                         % (text, cluster.THREADS_MAX))
    return int(text)


def level(text):
    """A level of dvk's, 0 .. 9."""
    if text not in tuple("0123456789"):
        raise argparse.ArgumentTypeError("not a level: %r (0..9)" % text)
    return int(text)


def seconds(text):
    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not 0 < value < float("inf"):
        raise argparse.ArgumentTypeError("not a positive number of seconds: %r" % text)
    return value


class Signalled(BaseException):
    """A SIGHUP or SIGTERM, raised where the run is so that it cleans up on its way out."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def _raise_signalled(number, frame):
    raise Signalled(number)


def install_signal_handlers():
    """SIGHUP and SIGTERM end the run as SIGINT does (KeyboardInterrupt); a signal that
    was ignored when the program started (nohup) stays ignored."""
    for number in (signal.SIGHUP, signal.SIGTERM):
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, _raise_signalled)


def parser():
    p = argparse.ArgumentParser(
        prog="python3 -m drovik.cluster",
        description="Compress, decompress or test a drovik archive on a Dask cluster: one "
        "task per member, the archive byte-identical to dvk's own (dvk -6 by default).",
        epilog=MEMORY_NOTE)
    p.add_argument("command", choices=["compress", "decompress", "test"])
    p.add_argument("input")
    p.add_argument("output", nargs="?", help="the archive or file written (not for test)")
    p.add_argument("--scheduler", required=True, metavar="ADDRESS",
                   help="the Dask scheduler, e.g. tcp://10.0.0.1:8786")
    p.add_argument("--preset", type=level, default=None, metavar="N",
                   help="dvk's level -N, 0..9 (default 6: model 2 in 64M members)")
    p.add_argument("-e", "--extreme", action="store_true",
                   help="add the search for the smallest archive to the level, as dvk -e")
    p.add_argument("--member-size", type=member_size, default=None, metavar="N",
                   help="input bytes per member (1M..2G-1; default the level's)")
    p.add_argument("--model", type=int, metavar="N", help="the model, over the level's")
    p.add_argument("--chunk", type=chunk_size, default=None, metavar="SIZE",
                   help="chunk size, 256 .. 4M, over the level's")
    p.add_argument("--prime-chunks", type=int, default=0, metavar="K")
    p.add_argument("--best", action="store_true", help="search the settings per member")
    p.add_argument("--shared", choices=["auto", "yes", "no"], default="auto",
                   help="whether the workers read INPUT from its path (a shared file "
                   "system) or get its bytes from this client (default: ask them)")
    p.add_argument("-T", "--threads", type=thread_count, default=0, metavar="N",
                   help="library threads per task (default 0: the worker's cores over its "
                   "thread count); never changes the archive")
    p.add_argument("-f", "--force", action="store_true", help="overwrite OUTPUT")
    p.add_argument("--timeout", type=seconds, default=cluster.DEFAULT_TIMEOUT, metavar="S",
                   help="seconds to reach the scheduler, and that a run goes on without "
                   "any worker before it fails (default %d)" % cluster.DEFAULT_TIMEOUT)
    p.add_argument("--progress", choices=["auto", "yes", "no"], default="auto",
                   help="the progress bar (default: on a terminal)")
    p.add_argument("-q", "--quiet", action="store_true", help="no summary line")
    return p


def main(argv=None):
    p = parser()
    a = p.parse_args(argv)
    if a.command != "test" and not a.output:
        p.error("%s needs INPUT and OUTPUT" % a.command)
    if a.command == "test" and a.output:
        p.error("test takes INPUT only")
    try:
        cluster.check_address(a.scheduler)
    except cluster.ClusterError as e:
        print("drovik.cluster: %s" % e, file=sys.stderr)
        return 2
    shared = {"auto": None, "yes": True, "no": False}[a.shared]
    progress = {"auto": None, "yes": True, "no": False}[a.progress]
    install_signal_handlers()
    try:
        import distributed  # noqa: F401  (it sets its loggers up as it is imported)
    except ImportError:
        print("drovik.cluster: needs Dask (Debian: python3-distributed)", file=sys.stderr)
        return 1
    # The run's own message says what failed. Dask's notes on the client's connections
    # (a traceback when the scheduler goes away) are for a cluster's log, not a terminal,
    # and so is asyncio's of a fetch that a lost worker left to fail on its own.
    logging.getLogger("distributed").setLevel(logging.WARNING)
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    try:
        s = run(a, shared, progress)
    except KeyboardInterrupt:
        print("drovik.cluster: %s: interrupted" % a.input, file=sys.stderr)
        return 128 + signal.SIGINT
    except Signalled as e:
        print("drovik.cluster: %s: ended by %s" % (a.input, signal.Signals(e.number).name),
              file=sys.stderr)
        return 128 + e.number
    except cluster.OutputExists as e:
        print("drovik.cluster: %s exists (use -f to overwrite)" % e.path, file=sys.stderr)
        return 1
    except cluster.ClusterError as e:
        print("drovik.cluster: %s: %s" % (a.input, e), file=sys.stderr)
        return 1
    except OSError as e:
        # The file as it was named, and the system's reason.
        named = a.input if e.filename in (None, a.input, os.path.abspath(a.input)) \
            else e.filename
        print("drovik.cluster: %s: %s" % (named, e.strerror or e), file=sys.stderr)
        return 1
    if not a.quiet:
        rate = s.original_size / s.seconds / (1 << 20) if s.seconds > 0 else 0
        what = {"compress": "compressed", "decompress": "restored", "test": "OK"}[a.command]
        print("%s: %s, %d members, %d -> %d bytes, %.1f s, %.2f MiB/s (workers %s)"
              % (a.input, what, s.members, s.original_size, s.archive_size, s.seconds, rate,
                 "read the path" if s.shared else "got the bytes"))
    return 0


def run(a, shared, progress):
    client = cluster.connect(a.scheduler, a.timeout)
    try:
        if a.command == "compress":
            preset = None
            if a.preset is not None or a.extreme:
                preset = (drovik.PRESET_DEFAULT if a.preset is None else a.preset) | (
                    drovik.PRESET_EXTREME if a.extreme else 0)
            return cluster.compress_file(client, a.input, a.output, preset=preset,
                                         member_size=a.member_size,
                                         model=a.model, chunk=a.chunk,
                                         prime_chunks=a.prime_chunks, best=a.best,
                                         shared=shared, force=a.force, progress=progress,
                                         timeout=a.timeout, threads=a.threads)
        if a.command == "decompress":
            return cluster.decompress_file(client, a.input, a.output, shared=shared,
                                           force=a.force, progress=progress, timeout=a.timeout,
                                           threads=a.threads)
        return cluster.test_file(client, a.input, shared=shared, progress=progress,
                                 timeout=a.timeout, threads=a.threads)
    finally:
        close_quietly(client)


def close_quietly(client):
    """Closes client without waiting long for a scheduler that is gone, and without Dask's
    traceback of the reconnection the close cuts short: the run is over, and its own
    message says how it ended."""
    logging.getLogger("distributed.client").setLevel(logging.CRITICAL)
    try:
        client.close(timeout=CLOSE_SECONDS)
    except Exception:
        pass


if __name__ == "__main__":
    sys.exit(main())
