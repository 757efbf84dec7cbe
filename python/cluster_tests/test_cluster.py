"""drovik.cluster on a real Dask cluster: a scheduler and worker processes on 127.0.0.1,
started here and stopped by their ids. 16 MiB of mixed data in 1 MiB members: archives
byte-identical to `drovik c` (the workers reading the path, or getting the bytes), model 2's
archives, one worker killed mid-run, a damaged member named, decompress and test, the
command line. Then the faults a run must survive or fail cleanly from: an input changed
under the run, SIGINT and SIGTERM, every worker lost, the scheduler lost. The workers load
worker_faults.py, which changes or holds a member's read for inputs named for it."""

import os
import random
import re
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

pytest.importorskip("distributed", reason="needs python3-distributed (Dask) for the cluster")

import drovik.cluster as cluster  # noqa: E402
import drovik.cluster.__main__ as program  # noqa: E402
import worker_faults  # noqa: E402
from drovik.cluster import _members, _tasks  # noqa: E402

MIB = 1 << 20
DROVIK = os.environ.get("DROVIK_BIN", "")
DVK = os.environ.get("DVK_BIN", "")
NAME_TIME = 1700000000
FAULTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "worker_faults.py")


def mixed(n, seed=7):
    """Noise with runs of words in it (quick: mostly stored raw), and members 1 and 6 of
    text and x86-like calls (coded for real)."""
    r = random.Random(seed)
    words = [bytes(r.choice(b"etaoinshrdlucmfwyp") for _ in range(r.randint(2, 9)))
             for _ in range(400)]

    def text(k):
        out = bytearray()
        while len(out) < k:
            out += b" ".join(r.choice(words) for _ in range(12)) + b".\n"
        return bytes(out[:k])

    def calls(k):
        out = bytearray()
        while len(out) < k:
            out += b"\xe8" + r.randrange(1 << 16).to_bytes(4, "little") + bytes(
                [0x48, 0x89, r.randrange(256)])
        return bytes(out[:k])

    b = bytearray()
    while len(b) < n:
        if len(b) // MIB in (1, 6):
            b += text(200_000) + calls(40_000)
        else:
            b += r.randbytes(400_000) + text(16_000)
    return bytes(b[:n])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LocalCluster:
    """A dask-scheduler and dask-worker processes on 127.0.0.1; stop() ends each by its pid."""

    def __init__(self, folder, workers):
        self.folder = folder
        self.procs = []
        self.address = "tcp://127.0.0.1:%d" % free_port()
        self.env = dict(os.environ)
        self.env["DASK_DISTRIBUTED__WORKER__DAEMON"] = "False"
        self._start("scheduler", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                    "--port", self.address.rsplit(":", 1)[1], "--dashboard-address",
                    "127.0.0.1:%d" % free_port())
        self.workers = [self.add_worker() for _ in range(workers)]

    def _start(self, what, module, *args):
        log = open(os.path.join(self.folder, "%s-%d.log" % (what, len(self.procs))), "wb")
        p = subprocess.Popen([sys.executable, "-m", module, *args], stdout=log,
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=self.env)
        log.close()
        self.procs.append(p)
        return p

    def add_worker(self):
        # One thread a worker (a task codes on all its cores); no nanny, so that the pid
        # here is the worker's own.
        return self._start("worker", "distributed.cli.dask_worker", self.address,
                           "--nthreads", "1", "--no-nanny", "--host", "127.0.0.1",
                           "--no-dashboard", "--death-timeout", "60", "--preload", FAULTS)

    @property
    def scheduler(self):
        return self.procs[0]

    def client(self, workers):
        c = cluster.connect(self.address, timeout=30)
        c.wait_for_workers(workers, timeout=60)
        return c

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
        for p in reversed(self.procs):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


@pytest.fixture(scope="module")
def dask(tmp_path_factory):
    local = LocalCluster(str(tmp_path_factory.mktemp("dask")), workers=2)
    client = None
    try:
        client = local.client(2)
        yield local, client
    finally:
        if client is not None:
            client.close()
        local.stop()


@pytest.fixture(scope="module")
def original(tmp_path_factory):
    path = tmp_path_factory.mktemp("data") / "mixed.bin"
    path.write_bytes(mixed(16 * MIB))
    os.utime(path, (NAME_TIME, NAME_TIME))
    return path


def one_machine(path, *options, member_size=MIB):
    """What `drovik c path --member-size M [options]` writes (member_size None: without
    --member-size)."""
    if not DROVIK:
        pytest.skip("DROVIK_BIN (the drovik program of the build) is not set")
    out = str(path) + ".ref.dvk"
    sizes = ["--member-size", str(member_size)] if member_size else []
    subprocess.run([DROVIK, "c", str(path), "-o", out, "-f", "--quiet", *sizes, *options],
                   check=True)
    with open(out, "rb") as f:
        data = f.read()
    os.unlink(out)
    return data


@pytest.fixture(scope="module")
def reference(original):
    return one_machine(original)


def members_of(archive):
    """(offset in the archive, Place) of every member, from their headers."""
    at, found = 0, []
    while at < len(archive):
        place = _members.member_head(archive[at:at + _members.HEAD_BYTES])
        found.append((at, place))
        at += place.archive_size
    return found


def leftovers(folder, name):
    return [f for f in os.listdir(folder) if f.startswith(name) or f.startswith("." + name)]


@pytest.mark.parametrize("shared", [None, False], ids=["workers-read-the-path",
                                                       "client-sends-the-bytes"])
def test_archive_is_byte_identical_to_one_machine(dask, original, reference, tmp_path, shared):
    _, client = dask
    out = tmp_path / "mixed.dvk"
    s = cluster.compress_file(client, str(original), str(out), member_size=MIB, preset=0,
                              shared=shared, progress=False)
    assert s.members == 16 and s.original_size == 16 * MIB
    assert s.shared == (shared is None)  # the workers here see the client's paths
    assert out.read_bytes() == reference
    assert leftovers(tmp_path, "mixed.dvk") == ["mixed.dvk"]


@pytest.mark.parametrize("size", [0, 1000, MIB, 3 * MIB + 12345],
                         ids=["empty", "one-short-member", "one-full-member", "short-last"])
def test_sizes_at_the_member_edges_are_byte_identical(dask, tmp_path, size):
    _, client = dask
    src = tmp_path / "edge.bin"
    src.write_bytes(mixed(size, seed=size))
    out = tmp_path / "edge.dvk"
    cluster.compress_file(client, str(src), str(out), member_size=MIB, preset=0,
                          progress=False)
    assert out.read_bytes() == one_machine(src)
    back = tmp_path / "edge.back"
    cluster.decompress_file(client, str(out), str(back), progress=False)
    assert back.read_bytes() == src.read_bytes()


def test_decompress_and_test_on_the_cluster(dask, original, reference, tmp_path):
    _, client = dask
    archive = tmp_path / "mixed.dvk"
    archive.write_bytes(reference)
    back = tmp_path / "back.bin"
    s = cluster.decompress_file(client, str(archive), str(back), progress=False)
    assert s.members == 16 and s.archive_size == len(reference) and s.shared
    assert back.read_bytes() == original.read_bytes()
    s = cluster.test_file(client, str(archive), shared=False, progress=False)
    assert s.original_size == 16 * MIB and not s.shared


def dvk(path, *options):
    """What `dvk -c [options] path` writes."""
    if not DVK:
        pytest.skip("DVK_BIN (the dvk program of the build) is not set")
    return subprocess.run([DVK, "-c", "-q", *options, str(path)], check=True,
                          capture_output=True).stdout


def test_the_default_and_presets_are_dvks(dask, tmp_path):
    # Three members: the default is dvk -6's archive (model 2), --preset N dvk -N's, given
    # the same member size.
    local, client = dask
    src = tmp_path / "levels.bin"
    src.write_bytes(mixed(2 * MIB + 5000, seed=11))
    os.utime(src, (NAME_TIME, NAME_TIME))
    out = tmp_path / "levels.dvk"
    s = cluster.compress_file(client, str(src), str(out), member_size=MIB, progress=False)
    assert s.members == 3
    assert out.read_bytes() == dvk(src, "-6", "--member-size=1M")
    assert _members.member_head(out.read_bytes()[:_members.HEAD_BYTES]).index == 0
    for level in ("3", "8"):
        r = cli(local, "compress", src, out, "-f", "--member-size", "1M", "--preset", level)
        assert r.returncode == 0, r.stderr
        assert out.read_bytes() == dvk(src, "-" + level, "--member-size=1M")
    r = cli(local, "compress", src, out, "-f", "--preset", "10")
    assert r.returncode == 2 and "not a level" in r.stderr


def test_model_2_archives_compress_test_and_decompress(dask, tmp_path):
    # Model 2's members: a full one and a short last (container version 4), and an archive
    # of one member written without --member-size (version 3).
    _, client = dask
    src = tmp_path / "model2.bin"
    src.write_bytes(mixed(MIB + 5000, seed=2))
    out = tmp_path / "model2.dvk"
    s = cluster.compress_file(client, str(src), str(out), member_size=MIB, model=2,
                              progress=False)
    assert s.members == 2
    assert out.read_bytes() == one_machine(src, "--model", "2")
    small = tmp_path / "model2-small.bin"
    small.write_bytes(src.read_bytes()[:5000])
    whole = tmp_path / "model2-small.dvk"
    whole.write_bytes(one_machine(small, "--model", "2", member_size=None))
    for archive, original in ((out, src), (whole, small)):
        s = cluster.test_file(client, str(archive), progress=False)
        assert s.original_size == original.stat().st_size
        back = tmp_path / "model2.back"
        cluster.decompress_file(client, str(archive), str(back), shared=False, force=True,
                                progress=False)
        assert back.read_bytes() == original.read_bytes()


def test_a_worker_killed_mid_run_still_gives_the_same_archive(dask, original, reference,
                                                              tmp_path):
    local, client = dask
    victim = local.add_worker()
    client.wait_for_workers(3, timeout=60)
    out = tmp_path / "mixed.dvk"
    result = {}

    def run():
        try:
            result["summary"] = cluster.compress_file(client, str(original), str(out),
                                                      member_size=MIB, preset=0,
                                                      progress=False)
        except Exception as e:  # reported below
            result["error"] = e

    t = threading.Thread(target=run)
    t.start()
    # Killed while the scheduler has given it members to code.
    killed_with = []
    deadline = time.monotonic() + 120
    while t.is_alive() and time.monotonic() < deadline and not killed_with:
        pids = client.run(os.getpid)
        addresses = [a for a, pid in pids.items() if pid == victim.pid]
        busy = client.processing(workers=addresses) if addresses else {}
        tasks = [k for keys in busy.values() for k in keys if "compress_member" in str(k)]
        if tasks:
            os.kill(victim.pid, signal.SIGKILL)
            victim.wait()
            killed_with = tasks
        else:
            time.sleep(0.01)
    t.join(timeout=300)
    assert killed_with, "the worker was never given a member before the run ended"
    assert "error" not in result, result.get("error")
    assert out.read_bytes() == reference


def test_a_damaged_member_fails_with_its_index_and_leaves_no_output(dask, reference,
                                                                    tmp_path):
    _, client = dask
    damaged = bytearray(reference)
    at, place = members_of(reference)[5]
    damaged[at + place.archive_size // 2] ^= 0x20
    archive = tmp_path / "damaged.dvk"
    archive.write_bytes(bytes(damaged))
    out = tmp_path / "restored.bin"
    for shared in (None, False):
        with pytest.raises(cluster.ClusterError) as e:
            cluster.decompress_file(client, str(archive), str(out), shared=shared,
                                    progress=False)
        assert e.value.member == 5 and "member 5" in str(e.value)
        assert leftovers(tmp_path, "restored.bin") == []
    with pytest.raises(cluster.ClusterError) as e:
        cluster.test_file(client, str(archive), progress=False)
    assert e.value.member == 5


def test_command_line_round_trip_and_an_unreachable_scheduler(dask, tmp_path):
    local, _ = dask
    cmd = [sys.executable, "-m", "drovik.cluster"]
    original = tmp_path / "cli-in.bin"
    original.write_bytes(mixed(2 * MIB + 5000, seed=3))
    reference = one_machine(original)
    archive, back = tmp_path / "cli.dvk", tmp_path / "cli.bin"
    for args in (["compress", str(original), str(archive), "--member-size", "1M",
                  "--preset", "0"],
                 ["test", str(archive)], ["decompress", str(archive), str(back)]):
        r = subprocess.run(cmd + args + ["--scheduler", local.address], capture_output=True,
                           text=True, timeout=300)
        assert r.returncode == 0, r.stderr
    assert archive.read_bytes() == reference
    assert back.read_bytes() == original.read_bytes()
    # An existing output is kept unless forced.
    r = subprocess.run(cmd + ["decompress", str(archive), str(back), "--scheduler",
                              local.address], capture_output=True, text=True, timeout=300)
    assert r.returncode == 1 and "exists" in r.stderr
    # Nothing listens there: a clear error once the timeout has passed, not a hang.
    nowhere = "tcp://127.0.0.1:%d" % free_port()
    r = subprocess.run(cmd + ["test", str(archive), "--scheduler", nowhere, "--timeout", "2"],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 1 and "cannot reach the Dask scheduler" in r.stderr


MEMORY_LINE = "one model-2 task on a 64 MiB member needs up to about 1.5 GiB"
# The command line's messages: (args, status, what stderr says, or stdout for --help). In
# args and messages, {src} is a 2 MiB input, {out} an output, {missing} a path that is not
# there; a case without --scheduler gets the cluster's.
MESSAGES = {
    "an existing output": (["compress", "{src}", "{src}"], 1,
                           "drovik.cluster: {src} exists (use -f to overwrite)\n"),
    "an output folder that is not there": (
        ["compress", "{src}", "{missing}/out.dvk"], 1,
        "drovik.cluster: {src}: cannot write {missing}/out.dvk (No such file or directory)\n"),
    "an input that is not there": (["test", "{missing}"], 1,
                                   "drovik.cluster: {missing}: No such file or directory\n"),
    "a scheduler without a port": (
        ["test", "{src}", "--scheduler", "tcp://127.0.0.1"], 2,
        "drovik.cluster: scheduler address 'tcp://127.0.0.1' has no port (as in "
        "tcp://10.0.0.1:8786)\n"),
    "a port that is not a number": (
        ["test", "{src}", "--scheduler", "127.0.0.1:http"], 2,
        "drovik.cluster: scheduler address '127.0.0.1:http': bad port 'http' (1 .. 65535)\n"),
    "a size in another unit": (
        ["compress", "{src}", "{out}", "--member-size", "64mb"], 2,
        "*argument --member-size: not a size: '64mb' (digits, then K, M or G; KiB, MiB or "
        "GiB; k, m or g)\n"),
    "too many threads": (["compress", "{src}", "{out}", "--threads", "300"], 2,
                         "*argument -T/--threads: bad thread count '300' (0..256)\n"),
    "sizes as dvk reads them, one thread": (
        ["compress", "{src}", "{out}", "--member-size", "1MiB", "--chunk", "64k", "-T1", "-q", "--preset", "0"],
        0, ""),
    "--help": (["--help"], 0, "*" + MEMORY_LINE),
}


@pytest.mark.parametrize("case", list(MESSAGES))
def test_command_line_messages(dask, tmp_path, case):
    local, _ = dask
    args, status, want = MESSAGES[case]
    names = {"src": str(tmp_path / "in.bin"), "out": str(tmp_path / "out.dvk"),
             "missing": str(tmp_path / "missing")}
    src = tmp_path / "in.bin"
    src.write_bytes(mixed(2 * MIB, seed=6))
    args = [a.format(**names) for a in args]
    if "--scheduler" not in args and args != ["--help"]:
        args += ["--scheduler", local.address]
    r = subprocess.run(CLI + args, capture_output=True, text=True, timeout=300)
    assert r.returncode == status, r.stderr
    shown = r.stdout if case == "--help" else r.stderr
    want = want.format(**names)
    if want.startswith("*"):  # after argparse's usage lines
        assert want[1:] in shown, shown
    else:
        assert shown == want
    assert "Traceback" not in r.stderr
    written = status == 0 and args[0] == "compress"
    assert leftovers(tmp_path, "out.dvk") == (["out.dvk"] if written else [])
    assert [f for f in os.listdir(tmp_path) if f.endswith(".part")] == []
    if written:
        assert (tmp_path / "out.dvk").read_bytes() == one_machine(src, "--chunk", "65536")


@pytest.mark.parametrize("text, value", [
    ("64MiB", 64 * MIB), ("64m", 64 * MIB), ("64M", 64 * MIB), ("1048576", MIB),
    ("1G", 1 << 30), ("2048KiB", 2 * MIB), ("2048k", 2 * MIB), ("2g", None), ("1023K", None),
    ("64mb", None), ("64 M", None), ("M", None), ("", None), ("-1M", None)])
def test_member_sizes_take_dvk_units(text, value):
    if value is None:
        with pytest.raises(Exception):
            program.member_size(text)
    else:
        assert program.member_size(text) == value


def test_threads_reach_every_task_and_default_to_the_workers_cores(dask, tmp_path):
    # The workers refuse a member stored under this name, telling the threads it was given
    # (worker_faults.py); the workers here run one thread each.
    local, client = dask
    src = tmp_path / (worker_faults.THREADS + "in.bin")
    src.write_bytes(mixed(2 * MIB, seed=8))
    affinity = client.run(os.sched_getaffinity, 0)
    quota = client.run(_tasks.cgroup_cores)
    cores = {min(len(affinity[w]), quota[w] or 256) for w in affinity}
    for options, want in ((["--threads", "3"], {3}), ([], cores)):
        r = cli(local, "compress", src, tmp_path / "t.dvk", "--member-size", "1M", *options)
        assert r.returncode == 1
        told = re.search(r"member [01]: coded on (\d+) threads\n", r.stderr)
        assert told and int(told.group(1)) in want, r.stderr
    with pytest.raises(cluster.ClusterError, match="threads must be 0 .. 256"):
        cluster.test_file(client, str(src), threads=-1)


@pytest.mark.parametrize("files, own, cores", [
    ({"cpu.max": "200000 100000\n"}, "0::/\n", 2),
    ({"cpu.max": "150000 100000\n"}, "0::/\n", 2),
    ({"cpu.max": "max 100000\n"}, "0::/\n", None),
    ({"a/b/cpu.max": "max 100000", "a/cpu.max": "300000 100000"}, "0::/a/b\n", 3),
    ({"cpu.max": "100000 100000"}, "0::/not/here\n", 1),
    ({"cpu,cpuacct/cpu.cfs_quota_us": "400000", "cpu,cpuacct/cpu.cfs_period_us": "100000"},
     "4:cpu,cpuacct:/docker/x\n1:name=systemd:/\n", 4),
    ({"cpu,cpuacct/cpu.cfs_quota_us": "-1", "cpu,cpuacct/cpu.cfs_period_us": "100000"},
     "4:cpu,cpuacct:/\n", None),
    ({}, "0::/\n", None),
], ids=["v2-quota", "v2-rounded-up", "v2-none", "v2-parent", "v2-container-root",
        "v1-quota", "v1-none", "no-files"])
def test_cgroup_cpu_quota_bounds_the_cores(tmp_path, files, own, cores):
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    (tmp_path / "own").write_text(own)
    assert _tasks.cgroup_cores(str(tmp_path), str(tmp_path / "own")) == cores


# ---- faults ----

CLI = [sys.executable, "-m", "drovik.cluster"]
# The command line with SIGINT raising KeyboardInterrupt even when this process was started
# with it ignored (a background job), as a terminal's user would see it.
CLI_ON_SIGINT = [sys.executable, "-c", "import runpy, signal; signal.signal(signal.SIGINT, "
                 "signal.default_int_handler); runpy.run_module('drovik.cluster', "
                 "run_name='__main__')"]


def cli(local, *args):
    return subprocess.run(CLI + [str(a) for a in args] + ["--scheduler", local.address],
                          capture_output=True, text=True, timeout=300)


class HeldRun:
    """The command line compressing an input of 3 members whose member 1 a worker holds
    (worker_faults.py): started, and returned once the worker holds it, the output's
    temporary file made. release() lets the worker go on."""

    def __init__(self, local, folder, *options):
        self.src = folder / (worker_faults.HELD + "in.bin")
        self.src.write_bytes(mixed(3 * MIB, seed=9))
        self.proc = subprocess.Popen(
            CLI_ON_SIGINT + ["compress", str(self.src), str(folder / "held.dvk"),
                             "--member-size", "1M", "--preset", "0", "--shared", "yes",
                             "--scheduler", local.address, *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        held = str(self.src) + ".held"
        deadline = time.monotonic() + 120
        while not os.path.exists(held) and self.proc.poll() is None:
            assert time.monotonic() < deadline, "no worker took member 1"
            time.sleep(0.02)
        assert os.path.exists(held), self.proc.communicate()[1]

    def finish(self):
        _, err = self.proc.communicate(timeout=120)
        return self.proc.returncode, err

    def release(self):
        open(str(self.src) + ".go", "wb").close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def lone(tmp_path_factory):
    """A cluster of its own with one worker, for the tests that kill a part of it."""
    local = LocalCluster(str(tmp_path_factory.mktemp("lone")), workers=1)
    try:
        yield local
    finally:
        local.stop()


def test_an_input_changed_under_the_run_fails_naming_its_member(dask, tmp_path):
    # The worker reads member 1 with a byte changed; the client's own pass reads the file
    # as it is, and the file's size and time stay as they were.
    local, client = dask
    src = tmp_path / (worker_faults.CHANGED + "in.bin")
    src.write_bytes(mixed(3 * MIB, seed=5))
    out = tmp_path / "changed.dvk"
    with pytest.raises(cluster.ClusterError) as e:
        cluster.compress_file(client, str(src), str(out), member_size=MIB, preset=0,
                              shared=True, progress=False)
    assert e.value.member == 1
    assert str(e.value) == "input changed while it was compressed (member 1)"
    assert leftovers(tmp_path, "changed.dvk") == []
    r = cli(local, "compress", src, out, "--member-size", "1M", "--preset", "0", "--shared",
            "yes")
    assert r.returncode == 1, r.stderr
    assert "input changed while it was compressed (member 1)" in r.stderr
    assert leftovers(tmp_path, "changed.dvk") == []


@pytest.mark.parametrize("number, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)],
                         ids=["SIGINT", "SIGTERM"])
def test_a_signal_ends_the_run_with_its_status_and_leaves_nothing(dask, tmp_path, number,
                                                                  status):
    local, _ = dask
    run = HeldRun(local, tmp_path)
    try:
        run.proc.send_signal(number)
        got, err = run.finish()
    finally:
        run.release()
    assert got == status and "Traceback" not in err, err
    assert leftovers(tmp_path, "held.dvk") == []


def test_losing_every_worker_fails_after_the_timeout_and_leaves_nothing(lone, tmp_path):
    small = tmp_path / "small.bin"
    small.write_bytes(mixed(2 * MIB + 1, seed=4))
    archive = tmp_path / "small.dvk"
    client = lone.client(1)
    try:
        cluster.compress_file(client, str(small), str(archive), member_size=MIB, preset=0,
                              progress=False)
    finally:
        client.close()
    run = HeldRun(lone, tmp_path, "--timeout", "2")
    try:
        worker = lone.workers[0]
        worker.kill()
        worker.wait()
        status, err = run.finish()
    finally:
        run.release()
    # Member 0 is done or not, as the worker died before or after the client had it.
    assert status == 1, err
    assert re.search(r"no Dask workers for 2 s \([01] of 3 members done\)", err), err
    assert leftovers(tmp_path, "held.dvk") == []
    # A scheduler without workers from the start: the same once the timeout has passed.
    r = cli(lone, "decompress", archive, tmp_path / "small.back", "--timeout", "1")
    assert r.returncode == 1, r.stderr
    assert "no Dask workers for 1 s (0 of 3 members done)" in r.stderr
    assert leftovers(tmp_path, "small.back") == []


def test_losing_the_scheduler_fails_and_leaves_nothing(lone, tmp_path):
    run = HeldRun(lone, tmp_path, "--timeout", "2")
    try:
        lone.scheduler.kill()
        lone.scheduler.wait()
        status, err = run.finish()
    finally:
        run.release()
    assert status == 1 and re.search(r"lost the Dask scheduler \([01] of 3 members done\)",
                                     err), err
    assert leftovers(tmp_path, "held.dvk") == []


def test_progress_bar_tells_members_bytes_rate_and_time_left():
    import io

    from drovik.cluster._progress import Bar

    stream = io.StringIO()
    bar = Bar("compress", 4, 4 * MIB, stream=stream, shown=True)
    bar.update(1, MIB, force=True)
    bar.close()
    line = stream.getvalue()
    assert "1/4 members" in line and "1.0/4.0 MiB" in line
    assert "MiB/s" in line and "left" in line
    quiet = io.StringIO()
    Bar("compress", 4, 4 * MIB, stream=quiet, shown=False).update(1, MIB, force=True)
    assert quiet.getvalue() == ""
