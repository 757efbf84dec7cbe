"""Ctrl-C during a call: the call stops and KeyboardInterrupt is raised."""

import subprocess
import sys

import pytest

# The child waits until its main thread is inside the call (in the library's compress, or
# waiting for the thread that runs the library's stream call), then sends itself SIGINT
# and measures how long the call takes to give up. The input takes far longer than the bound
# to compress on one thread, so a call that ignored the signal would fail the bound.
INTERRUPTED = r"""
import os, random, signal, sys, threading, time
import drovik

words = ["alpha", "beta", "gamma", "delta", "request", "reply"]
r = random.Random(1)
data = " ".join(r.choice(words) + str(r.randrange(10 ** 6)) for _ in range(2_000_000)).encode()
kind = sys.argv[1]

def call():
    if kind == "compress":
        drovik.compress(data, threads=1)
    elif kind == "file":
        with drovik.open(sys.argv[2], "wb", threads=1) as f:
            f.write(data)

main = threading.main_thread().ident
sent = []

def interrupt():
    while sys._current_frames()[main].f_code.co_name not in ("compress", "wait"):
        time.sleep(0.01)
    time.sleep(0.3)  # well inside the call
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)

threading.Thread(target=interrupt, daemon=True).start()
try:
    call()
except KeyboardInterrupt:
    print("interrupted after %.3f s" % (time.monotonic() - sent[0]))
    raise
print("not interrupted")
"""


@pytest.mark.parametrize("kind", ["compress", "file"])
def test_ctrl_c_interrupts_a_call(kind, tmp_path):
    child = subprocess.run([sys.executable, "-c", INTERRUPTED, kind, str(tmp_path / "out.dvk")],
                           capture_output=True, text=True, timeout=300)
    assert child.returncode != 0, child.stdout
    assert child.stderr.rstrip().endswith("KeyboardInterrupt"), child.stderr
    seconds = float(child.stdout.split()[2])
    assert seconds < 10, child.stdout  # the whole call takes far longer on one thread


