#!/usr/bin/python3
"""Cluster compression against drovik c on the same cores.

    PYTHONPATH=build/python \\
      /usr/bin/python3 bench/cluster_bench.py --input FILE [--mib 256] [--member-size 16M]
      [--cores-per-worker 3] [--workers 1,2,4] [--drovik build/drovik] [--modes shared,sent]

For each worker count N: a scheduler and N workers on 127.0.0.1, worker i pinned with
taskset to its own cores-per-worker cores; drovik.cluster.compress_file with the workers
reading the path, then with the client sending the bytes; then `drovik c` pinned to the
same N * cores-per-worker cores. Every archive is checked byte-identical to drovik c's.
The client and the scheduler run on the cores after the workers'. Prints one line per run:
wall seconds, MiB/s, and the client's own processor time (reading, hashing, sending,
writing) per GiB of input, and the processor time of the coders (drovik c, or all the
workers), which a machine shared with other work does not change as much as the wall time.
The input is FILE repeated and cut to --mib MiB.
"""

import argparse
import os
import resource
import socket
import subprocess
import sys
import time

MIB = 1 << 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def worker_cpu():
    """Processor seconds of this worker process so far, all its threads."""
    t = os.times()
    return t.user + t.system


def cores(first, count):
    return ",".join(str(c) for c in range(first, first + count))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--input", required=True)
    ap.add_argument("--mib", type=int, default=256)
    ap.add_argument("--member-size", default="16M")
    ap.add_argument("--cores-per-worker", type=int, default=3)
    ap.add_argument("--workers", default="1,2,4")
    ap.add_argument("--drovik", default="build/drovik")
    ap.add_argument("--work", default="/tmp/drovik-cluster-bench")
    ap.add_argument("--modes", default="shared,sent",
                    help="shared: the workers read the path; sent: the client sends the bytes")
    a = ap.parse_args()

    import drovik.cluster as cluster
    from drovik.cluster.__main__ import member_size

    m = member_size(a.member_size)
    os.makedirs(a.work, exist_ok=True)
    src = os.path.join(a.work, "input.bin")
    if not os.path.exists(src) or os.path.getsize(src) != a.mib * MIB:
        seed = open(a.input, "rb").read()
        with open(src, "wb") as f:
            left = a.mib * MIB
            while left > 0:
                f.write(seed[:left])
                left -= min(left, len(seed))
    counts = [int(n) for n in a.workers.split(",")]
    own = cores(max(counts) * a.cores_per_worker, 1)  # client and scheduler
    os.sched_setaffinity(0, {int(own)})
    print("input %d MiB, members of %d MiB, %d cores a worker; client and scheduler on core %s"
          % (a.mib, m // MIB, a.cores_per_worker, own))
    print("%-28s %8s %8s %14s %10s" % ("run", "seconds", "MiB/s", "client s/GiB", "coders s"))
    for n in counts:
        procs = []
        try:
            address = "tcp://127.0.0.1:%d" % free_port()
            devnull = subprocess.DEVNULL
            procs.append(subprocess.Popen(
                ["taskset", "-c", own, sys.executable, "-m", "distributed.cli.dask_scheduler",
                 "--host", "127.0.0.1", "--port", address.rsplit(":", 1)[1],
                 "--no-dashboard"], stdout=devnull, stderr=devnull))
            for i in range(n):
                procs.append(subprocess.Popen(
                    ["taskset", "-c", cores(i * a.cores_per_worker, a.cores_per_worker),
                     sys.executable, "-m", "distributed.cli.dask_worker", address, "--nthreads",
                     "1", "--no-nanny", "--host", "127.0.0.1", "--no-dashboard",
                     "--memory-limit", "0"], stdout=devnull, stderr=devnull))
            client = cluster.connect(address, timeout=30)
            client.wait_for_workers(n, timeout=120)
            ref = os.path.join(a.work, "ref.dvk")
            t0 = time.monotonic()
            r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
            subprocess.run(["taskset", "-c", cores(0, n * a.cores_per_worker), a.drovik, "c",
                            src, "-o", ref, "-f", "--quiet", "--member-size", a.member_size],
                           check=True)
            one = time.monotonic() - t0
            r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
            coders = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
            print("%-28s %8.1f %8.2f %14s %10.1f" % (
                "drovik c on %d cores" % (n * a.cores_per_worker), one, a.mib / one, "-", coders),
                flush=True)
            reference = open(ref, "rb").read()
            for shared in [mode == "shared" for mode in a.modes.split(",")]:
                out = os.path.join(a.work, "out.dvk")
                c0 = os.times()
                w0 = sum(client.run(worker_cpu).values())
                s = cluster.compress_file(client, src, out, member_size=m, shared=shared,
                                          force=True, progress=False)
                w1 = sum(client.run(worker_cpu).values())
                c1 = os.times()
                client_cpu = (c1.user - c0.user) + (c1.system - c0.system)
                same = open(out, "rb").read() == reference
                print("%-28s %8.1f %8.2f %14.2f %10.1f%s" % (
                    "%d worker%s, %s" % (n, "s" if n > 1 else "", "shared path" if shared
                                         else "bytes sent"), s.seconds, a.mib / s.seconds,
                    client_cpu / (a.mib / 1024), w1 - w0, "" if same else "  NOT IDENTICAL"),
                    flush=True)
                os.unlink(out)
            client.close()
        finally:
            for p in procs:
                p.terminate()
            for p in procs:
                p.wait()


if __name__ == "__main__":
    main()
