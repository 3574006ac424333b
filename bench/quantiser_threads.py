#!/usr/bin/python3
"""Wall and CPU time of `tarnwick-tool make` where it quantises: nine 320 x 200
RGB PNGs of many colours (drawn here with Pillow) into an FLC.

Four runs, interleaved, each repeated: make as it is (-j: all cores, the
quantiser's threads sleeping while they wait); the same with the threads
spinning as libgomp lets them by default, how make ran before (its default
spin count of 300,000 given as GOMP_SPINCOUNT with OMP_WAIT_POLICY=active, a
policy make leaves as the caller chose it); -j 4; and -j 1 (one thread). Each run's wall time, and its CPU time (user
and system, of the process and its threads) from wait4. The files made must
be the same bytes. Medians, with the load of the machine before and after.

    /usr/bin/python3 bench/quantiser_threads.py [--build DIR] [--runs N] [--pictures N]
"""
import argparse
import filecmp
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image


def pictures(folder, count):
    rng = random.Random(1)
    for n in range(count):
        im = Image.new("RGB", (320, 200))
        px = im.load()
        for y in range(200):
            for x in range(320):
                px[x, y] = ((x * 7 + n * 13 + rng.randint(0, 40)) & 255,
                            (y * 5 + n * 29 + rng.randint(0, 40)) & 255,
                            ((x + y) * 3 + n * 7) & 255)
        im.save(os.path.join(folder, "p%02d.png" % n))


def timed(command, env):
    start = time.perf_counter()
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("quantiser_threads.py: failed: %s\n%s" % (" ".join(command), err))
    return wall, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--pictures", type=int, default=9)
    a = ap.parse_args()
    tool = os.path.join(a.build, "tools", "tarnwick-tool")
    with tempfile.TemporaryDirectory() as scratch:
        folder = os.path.join(scratch, "shots")
        os.mkdir(folder)
        pictures(folder, a.pictures)
        base = {k: v for k, v in os.environ.items() if not k.startswith(("OMP_", "GOMP_"))}
        spin = dict(base, OMP_WAIT_POLICY="active", GOMP_SPINCOUNT="300000")
        cases = [
            ("make, all cores, threads sleep", [], base),
            ("all cores, threads spin as before", [], spin),
            ("-j 4", ["-j", "4"], base),
            ("-j 1", ["-j", "1"], base),
        ]
        times = {name: [] for name, _, _ in cases}
        outputs = {}
        print("cores the process may run on: %d; load before: %.2f %.2f %.2f" %
              ((len(os.sched_getaffinity(0)),) + os.getloadavg()))
        for r in range(a.runs):
            for k, (name, options, env) in enumerate(cases):
                out = os.path.join(scratch, "out%d.flc" % k)
                times[name].append(timed([tool, "make", "-q", "-f"] + options + [folder, out], env))
                outputs[name] = out
        same = all(filecmp.cmp(outputs[cases[0][0]], o, shallow=False) for o in outputs.values())
        print("load after: %.2f %.2f %.2f; the same bytes from every run: %s" % (os.getloadavg() + (same,)))
        print("| run | wall s (median) | CPU s (median) | CPU / wall |")
        print("| --- | ---: | ---: | ---: |")
        for name, _, _ in cases:
            wall = statistics.median(t[0] for t in times[name])
            cpu = statistics.median(t[1] for t in times[name])
            print("| %s | %.2f | %.2f | %.1f |" % (name, wall, cpu, cpu / wall))
        if not same:
            sys.exit(1)


if __name__ == "__main__":
    main()
