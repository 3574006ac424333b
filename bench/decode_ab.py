#!/usr/bin/python3
"""Two builds of the decode benchmark side by side, in one run.

Runs tarnwick_decode_bench of build A and of build B in turn, several rounds,
each with repetitions, and prints for every benchmark the lowest median of
each build, their ratio and each against the same build's 64,000-byte memcpy.
Taking turns and the lowest median keep the comparison fair on a machine that
is busy with other work.

    /usr/bin/python3 bench/decode_ab.py A/bench/tarnwick_decode_bench B/bench/tarnwick_decode_bench \\
        [--rounds N] [--filter REGEX]
"""
import argparse
import json
import subprocess
import sys


def run(binary, bench_filter):
    command = [binary, "--benchmark_format=json", "--benchmark_repetitions=5",
               "--benchmark_min_time=0.2", "--benchmark_report_aggregates_only=true"]
    if bench_filter:
        command.append("--benchmark_filter=" + bench_filter)
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("decode_ab.py: %s failed:\n%s" % (binary, done.stderr))
    medians = {}
    for b in json.loads(done.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median" and not b.get("error_occurred"):
            medians[b["run_name"]] = b["real_time"]  # nanoseconds
    return medians


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("a", help="the decode benchmark of build A (before)")
    parser.add_argument("b", help="the decode benchmark of build B (after)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--filter", default="")
    args = parser.parse_args()
    best = ({}, {})
    for _ in range(args.rounds):
        for side, binary in enumerate((args.a, args.b)):
            for name, ns in run(binary, args.filter).items():
                best[side][name] = min(ns, best[side].get(name, ns))
    memcpy = [side.get("BM_memcpy_64000") for side in best]
    print("%-36s %12s %12s %7s %9s %9s" % ("benchmark", "A ns", "B ns", "B/A", "A/memcpy", "B/memcpy"))
    for name in best[0]:
        if name not in best[1]:
            continue
        a, b = best[0][name], best[1][name]
        ratios = ["%9.2f" % (t / m) if m else "%9s" % "-" for t, m in ((a, memcpy[0]), (b, memcpy[1]))]
        print("%-36s %12.0f %12.0f %7.2f %s %s" % (name, a, b, b / a, ratios[0], ratios[1]))


if __name__ == "__main__":
    main()
