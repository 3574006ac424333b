#!/usr/bin/python3
"""Decoding speed of `tarnwick-tool check` against FFmpeg and Pillow.

Builds one long FLI animation with every chunk type and two long FLC
animations (320 x 200 and 640 x 480, 8-bit colours, mostly word-oriented
deltas, the FLI chunks in between) with tarnwick-mklong, and, when the sample
folder is there, long animations of the real samples' records repeated;
decodes each with all three, and prints pictures per second and the ratios.
Long deep-colour FLC files (320 x 200, depth 16 and 24) are decoded by
`check` and FFmpeg alone.
The decoders take turns, run after run (the machine may be busy with other
work); the median and the fastest run of each are shown, and the ratios are
those of the medians.

    /usr/bin/python3 bench/compare.py [--build DIR] [--pictures N] [--flc-records N] [--runs N]
        [--cpu N] [--before DIR]
"""
import argparse
import os
import shutil
import struct
import statistics
import subprocess
import sys
import tempfile
import time

BEFORE = None  # the check of an earlier build (--before), run beside

PILLOW = r"""
import sys
from PIL import Image, ImageSequence
with Image.open(sys.argv[1]) as im:
    for frame in ImageSequence.Iterator(im):
        frame.load()
"""


def times(commands, runs, cpu):
    """Runs the commands in turn, runs times over; the wall times of each."""
    pin = ["taskset", "-c", str(cpu)] if cpu is not None else []
    out = [[] for _ in commands]
    for r in range(runs):
        # The order rotated from run to run, so that no command always follows the same one.
        for i in range(len(commands)):
            k = (i + r) % len(commands)
            command = commands[k]
            start = time.perf_counter()
            done = subprocess.run(pin + command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            elapsed = time.perf_counter() - start
            if done.returncode != 0:
                sys.exit("compare.py: failed (%d): %s\n%s" % (done.returncode, " ".join(command),
                                                              done.stderr.decode(errors="replace")))
            out[k].append(elapsed)
    return out


def measure_deep(label, tool, path, pictures, runs, cpu):
    """A deep-colour FLC file: check beside FFmpeg alone (Pillow does not read
    deep colour)."""
    print("%s: %d pictures + ring frame, %d bytes" % (label, pictures, os.path.getsize(path)))
    if not shutil.which("ffmpeg"):
        print("  ffmpeg not installed: skipped")
        return
    info = subprocess.run([tool, "info", path], check=True, capture_output=True, text=True).stdout
    for line in info.splitlines():
        if line.strip().startswith(("format:", "chunks:")):
            print("  " + line.strip())
    ours, theirs = times([[tool, "check", path], ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"]],
                         runs, cpu)
    for name, seconds in (("tarnwick-tool check", ours), ("ffmpeg -f null", theirs)):
        median = statistics.median(seconds)
        line = "  %-20s median %7.4f s, fastest %7.4f s %10.0f pictures/s" % (name, median, min(seconds),
                                                                              (pictures + 1) / median)
        if seconds is theirs:
            line += "   tool %.1fx (target >= 5)" % (median / statistics.median(ours))
        print(line)


def repeat_sample(source, path, target):
    """A long animation from a real one: its first record, then its other
    pictures over and over until about target pictures, then its ring frame."""
    data = open(source, "rb").read()
    frames = struct.unpack_from("<h", data, 6)[0]
    records, pos = [], 128
    while pos + 16 <= len(data) and len(records) <= frames:
        size = struct.unpack_from("<I", data, pos)[0]
        records.append(data[pos:pos + size])
        pos += size
    middle = records[1:frames]
    reps = max(1, (target - 1) // max(1, len(middle)))
    body = records[0] + b"".join(middle) * reps + records[frames]
    pictures = 1 + len(middle) * reps
    header = bytearray(data[:128])
    struct.pack_into("<I", header, 0, 128 + len(body))
    struct.pack_into("<h", header, 6, pictures)
    with open(path, "wb") as f:
        f.write(bytes(header) + body)
    return pictures


def measure(label, tool, path, pictures, runs, cpu, targets):
    print("%s: %d pictures + ring frame, %d bytes" % (label, pictures, os.path.getsize(path)))
    info = subprocess.run([tool, "info", path], check=True, capture_output=True, text=True).stdout
    for line in info.splitlines():
        if line.strip().startswith("chunks:"):
            print("  " + line.strip())
    # name, command, pictures it decodes (Pillow leaves out the ring frame), target ratio
    decoders = [("tarnwick-tool check", [tool, "check", path], pictures + 1, None)]
    if BEFORE:
        decoders.append(("check of --before", [BEFORE, "check", path], pictures + 1, None))
    if shutil.which("ffmpeg"):
        decoders.append(("ffmpeg -f null", ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"],
                         pictures + 1, targets[0]))
    else:
        print("  ffmpeg not installed: skipped")
    if subprocess.run(["/usr/bin/python3", "-c", "import PIL"], capture_output=True).returncode == 0:
        decoders.append(("Pillow", ["/usr/bin/python3", "-c", PILLOW, path], pictures, targets[1]))
    else:
        print("  Pillow (python3-pil for /usr/bin/python3) not installed: skipped")
    measured = times([d[1] for d in decoders], runs, cpu)
    tool_rate = decoders[0][2] / statistics.median(measured[0])
    before_rate = decoders[1][2] / statistics.median(measured[1]) if BEFORE else None
    for (name, _, count, target), seconds in zip(decoders, measured):
        median = statistics.median(seconds)
        rate = count / median
        line = "  %-20s median %7.4f s, fastest %7.4f s %10.0f pictures/s" % (name, median, min(seconds), rate)
        if seconds is not measured[0] and (target is not None or BEFORE):
            line += "   tool %.1fx" % (tool_rate / rate)
            if target is not None:
                line += " (target %s)" % target
            if BEFORE:
                line += ", --before %.1fx" % (before_rate / rate)
        print(line)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--pictures", type=int, default=5000)
    parser.add_argument("--flc-records", type=int, default=3000,
                        help="frame records of the long FLC, the ring frame included")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--cpu", type=int, default=None, help="pin every run to this core (taskset)")
    parser.add_argument("--before", help="a build folder of an earlier version: its check runs beside")
    parser.add_argument("--samples", default=os.path.join(here, "..", "..", "shared", "samples"),
                        help="folder with a.fli and intro.fli (optional)")
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "tarnwick-tool")
    global BEFORE
    BEFORE = os.path.join(args.before, "tools", "tarnwick-tool") if args.before else None
    mklong = os.path.join(args.build, "tools", "tarnwick-mklong")
    for f in (tool, mklong):
        if not os.access(f, os.X_OK):
            sys.exit("compare.py: %s not found; build first" % f)

    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "long.fli")
        subprocess.run([mklong, path, str(args.pictures)], check=True)
        measure("generated animation", tool, path, args.pictures, args.runs, args.cpu, (">= 10", "> 20"))
        # Two pictures: what is left is the program's start.
        path = os.path.join(work, "short.fli")
        subprocess.run([mklong, path, "2"], check=True)
        measure("generated animation, 2 pictures", tool, path, 2, args.runs, args.cpu, (None, None))
        for size, target in (("320x200", ">= 5"), ("640x480", ">= 6")):
            path = os.path.join(work, "long-%s.flc" % size)
            pictures = max(1, args.flc_records - 1)
            flag = "--flc" if size == "320x200" else "--flc=" + size
            subprocess.run([mklong, flag, path, str(pictures)], check=True)
            measure("generated FLC, %s" % size.replace("x", " x "), tool, path, pictures, args.runs, args.cpu,
                    (target, "> 20"))
        for depth in (16, 24):
            path = os.path.join(work, "long-%d.flc" % depth)
            subprocess.run([mklong, "--flc", "--depth=%d" % depth, path, str(pictures)], check=True)
            measure_deep("generated FLC, 320 x 200, depth %d" % depth, tool, path, pictures, args.runs, args.cpu)
        # Real animations, read in place and repeated into a temporary file.
        for name in ("a.fli", "intro.fli"):
            source = os.path.join(args.samples, name)
            if not os.path.exists(source):
                print("%s not found in %s: skipped" % (name, args.samples))
                continue
            path = os.path.join(work, "long-" + name)
            pictures = repeat_sample(source, path, args.pictures)
            measure(name + " repeated", tool, path, pictures, args.runs, args.cpu, (">= 5", "> 20"))


if __name__ == "__main__":
    main()
