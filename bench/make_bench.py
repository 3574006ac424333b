#!/usr/bin/python3
"""Sizes and speed of `tarnwick-tool make`.

Sizes: re-encodes every real animation in the sample folder (FLI to FLI, FLC
to FLC), checks that every picture and the ring frame are the same as the
original's (the PNGs of `frames --ring`, indices and colours), and prints
both sizes.

Speed: makes a 3000-picture FLI with tarnwick-mklong and times re-encoding
it with make against FFmpeg only decoding it (`ffmpeg -i F -f null -`), the
two interleaved, each run several times; the medians and their ratio are
printed with the load of the machine before and after.

Memory (with --memory): the peak resident size of make on the same
pictures given as the FLI, as indexed PNGs (frames), as an animated GIF and
as RGB PNGs (both made by FFmpeg; these two are quantised, which takes a
minute each), from /usr/bin/time.

    /usr/bin/python3 bench/make_bench.py [--build DIR] [--pictures N] [--runs N] [--jobs N] [--memory]
"""
import argparse
import filecmp
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "..", "shared", "samples")


def run(command):
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit("make_bench.py: failed (%d): %s\n%s" % (done.returncode, " ".join(command),
                                                         done.stderr.decode(errors="replace")))


def timed(command):
    start = time.perf_counter()
    run(command)
    return time.perf_counter() - start


def same_pictures(tool, a, b, scratch):
    """Every picture the same, and the ring frame's too (make writes one exactly where the original has one)."""
    da, db = os.path.join(scratch, "a"), os.path.join(scratch, "b")
    run([tool, "frames", "--ring", "--force", a, da])
    run([tool, "frames", "--ring", "--force", b, db])
    names, made = sorted(os.listdir(da)), sorted(os.listdir(db))
    if names != made[:len(names)] or len(made) - len(names) not in (0, 1):
        return False
    if len(made) > len(names) and not filecmp.cmp(os.path.join(db, made[0]), os.path.join(db, made[-1]), shallow=False):
        return False
    return all(filecmp.cmp(os.path.join(da, n), os.path.join(db, n), shallow=False) for n in names)


def flic_kind(path):
    with open(path, "rb") as f:
        head = f.read(6)
    if len(head) < 6 or head[5] != 0xAF:
        return None
    return "flc" if head[4] == 0x12 else "fli" if head[4] == 0x11 else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--pictures", type=int, default=3000)
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--jobs", type=int, default=0, help="make -j (0: its default)")
    parser.add_argument("--memory", action="store_true", help="also the peak memory of make on each kind of input")
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "tarnwick-tool")
    mklong = os.path.join(args.build, "tools", "tarnwick-mklong")
    with tempfile.TemporaryDirectory() as scratch:
        print("## Sizes\n")
        print("| file | original bytes | made bytes | change | same pictures |")
        print("| --- | ---: | ---: | ---: | --- |")
        total_in = total_out = 0
        for root, _, files in os.walk(SAMPLES):
            for name in sorted(files):
                path = os.path.join(root, name)
                kind = flic_kind(path)
                if kind is None or "malformed" in path:
                    continue
                out = os.path.join(scratch, "made." + kind)
                run([tool, "make", "--force", path, out])
                a, b = os.path.getsize(path), os.path.getsize(out)
                same = same_pictures(tool, path, out, scratch)
                total_in += a
                total_out += b
                print("| %s | %d | %d | %+.1f %% | %s |" % (os.path.relpath(path, SAMPLES), a, b,
                                                            100.0 * (b - a) / a, "yes" if same else "NO"))
        if total_in:
            print("| sum | %d | %d | %+.1f %% | |" % (total_in, total_out, 100.0 * (total_out - total_in) / total_in))

        long_fli = os.path.join(scratch, "long.fli")
        run([mklong, long_fli, str(args.pictures)])
        made = os.path.join(scratch, "long-made.fli")
        make = [tool, "make", "--force", "-q", long_fli, made]
        if args.jobs:
            make[2:2] = ["-j", str(args.jobs)]
        ffmpeg = ["ffmpeg", "-v", "error", "-nostdin", "-i", long_fli, "-f", "null", "-"]
        load_before = os.getloadavg()
        times = {"make": [], "ffmpeg": []}
        for _ in range(args.runs):
            times["make"].append(timed(make))
            times["ffmpeg"].append(timed(ffmpeg))
        load_after = os.getloadavg()
        m, f = statistics.median(times["make"]), statistics.median(times["ffmpeg"])
        print("\n## Speed: %d pictures, %d interleaved runs each\n" % (args.pictures, args.runs))
        print("load average before %.2f %.2f %.2f, after %.2f %.2f %.2f, %d cores" %
              (load_before + load_after + (os.cpu_count(),)))
        print("\n| | median s | all runs s |")
        print("| --- | ---: | --- |")
        print("| make (re-encode) | %.3f | %s |" % (m, " ".join("%.3f" % t for t in times["make"])))
        print("| ffmpeg -f null (decode only) | %.3f | %s |" % (f, " ".join("%.3f" % t for t in times["ffmpeg"])))
        print("\nmake / ffmpeg = %.2f; %s -> %s bytes" % (m / f, os.path.getsize(long_fli), os.path.getsize(made)))

        if args.memory:
            inputs = [("FLI", long_fli)]
            indexed = os.path.join(scratch, "indexed")
            run([tool, "frames", "-q", "--force", long_fli, indexed])
            inputs.append(("indexed PNGs", indexed))
            gif = os.path.join(scratch, "long.gif")
            run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", long_fli, gif])
            inputs.append(("GIF", gif))
            rgb = os.path.join(scratch, "rgb")
            os.mkdir(rgb)
            run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", long_fli, "-pix_fmt", "rgb24",
                 os.path.join(rgb, "%05d.png")])
            inputs.append(("RGB PNGs", rgb))
            print("\n## Peak memory of make: %d pictures\n" % args.pictures)
            print("| input | peak resident KB | seconds |")
            print("| --- | ---: | ---: |")
            for name, path in inputs:
                out = os.path.join(scratch, "memory.flc")
                done = subprocess.run(["/usr/bin/time", "-f", "%M %e", tool, "make", "-q", "--force", path, out],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                if done.returncode != 0:
                    sys.exit("make_bench.py: make failed on %s" % path)
                kb, seconds = done.stderr.decode().split()[-2:]
                print("| %s | %s | %s |" % (name, kb, seconds))


if __name__ == "__main__":
    main()
