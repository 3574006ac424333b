#!/usr/bin/python3
"""Decoding speed of `tarnwick-tool check` against FFmpeg and Pillow.

Builds one long FLI animation with every chunk type, one long FLC
animation (320 x 200, 8-bit colours, mostly word-oriented deltas, the FLI
chunks in between) and long deep-colour FLC animations (320 x 200, depth 16
and 24: whole-pixel deltas, DTA_BRUN, copies; `check` against FFmpeg only,
the two run in turn and the medians compared) with tarnwick-mklong, and,
when the sample folder is there,
long animations of the real samples' records repeated; decodes each with all
three, and prints pictures per second and the ratios. Each decoder runs
several times; the fastest run counts.

    /usr/bin/python3 bench/compare.py [--build DIR] [--pictures N] [--flc-records N] [--runs N]
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

PILLOW = r"""
import sys
from PIL import Image, ImageSequence
with Image.open(sys.argv[1]) as im:
    for frame in ImageSequence.Iterator(im):
        frame.load()
"""


def best_time(command, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("compare.py: failed (%d): %s\n%s" % (done.returncode, " ".join(command),
                                                          done.stderr.decode(errors="replace")))
        best = elapsed if best is None else min(best, elapsed)
    return best


def interleaved_medians(commands, runs):
    """Runs the commands in turn, runs times over, and gives each one's
    median time: on a shared machine a change of load then falls on all of
    them alike."""
    times = [[] for _ in commands]
    for _ in range(runs):
        for i, command in enumerate(commands):
            times[i].append(best_time(command, 1))
    return [sorted(t)[len(t) // 2] for t in times]


def measure_against_ffmpeg(label, tool, path, pictures, runs):
    print("%s: %d pictures + ring frame, %d bytes" % (label, pictures, os.path.getsize(path)))
    if not shutil.which("ffmpeg"):
        print("  ffmpeg not installed: skipped")
        return
    info = subprocess.run([tool, "info", path], check=True, capture_output=True, text=True).stdout
    for line in info.splitlines():
        if line.strip().startswith(("chunks:", "format:")):
            print("  " + line.strip())
    ours, theirs = interleaved_medians(
        [[tool, "check", path], ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"]], runs)
    # Both decode the ring frame.
    print("  %-20s %8.3f s %10.0f pictures/s (median of %d, interleaved)" % (
        "tarnwick-tool check", ours, (pictures + 1) / ours, runs))
    print("  %-20s %8.3f s %10.0f pictures/s   tool %.1fx (target >= 5)" % (
        "ffmpeg -f null", theirs, (pictures + 1) / theirs, theirs / ours))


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


def measure(label, tool, path, pictures, runs):
    print("%s: %d pictures + ring frame, %d bytes" % (label, pictures, os.path.getsize(path)))
    info = subprocess.run([tool, "info", path], check=True, capture_output=True, text=True).stdout
    for line in info.splitlines():
        if line.strip().startswith("chunks:"):
            print("  " + line.strip())
    rows = []
    t = best_time([tool, "check", path], runs)
    tool_rate = (pictures + 1) / t  # pictures and the ring frame
    rows.append(("tarnwick-tool check", t, tool_rate, None, None))
    if shutil.which("ffmpeg"):
        # FFmpeg decodes the ring frame too.
        t = best_time(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"], runs)
        rate = (pictures + 1) / t
        rows.append(("ffmpeg -f null", t, rate, tool_rate / rate, ">= 5"))
    else:
        print("  ffmpeg not installed: skipped")
    if subprocess.run(["/usr/bin/python3", "-c", "import PIL"], capture_output=True).returncode == 0:
        # Pillow stops at the last picture and leaves out the ring frame.
        t = best_time(["/usr/bin/python3", "-c", PILLOW, path], runs)
        rate = pictures / t
        rows.append(("Pillow", t, rate, tool_rate / rate, "> 20"))
    else:
        print("  Pillow (python3-pil for /usr/bin/python3) not installed: skipped")
    for name, seconds, rate, ratio, target in rows:
        line = "  %-20s %8.3f s %10.0f pictures/s" % (name, seconds, rate)
        if ratio is not None:
            line += "   tool %.1fx (target %s)" % (ratio, target)
        print(line)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--pictures", type=int, default=5000)
    parser.add_argument("--flc-records", type=int, default=3000,
                        help="frame records of the long FLC, the ring frame included")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--samples", default=os.path.join(here, "..", "..", "shared", "samples"),
                        help="folder with a.fli and intro.fli (optional)")
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "tarnwick-tool")
    mklong = os.path.join(args.build, "tools", "tarnwick-mklong")
    for f in (tool, mklong):
        if not os.access(f, os.X_OK):
            sys.exit("compare.py: %s not found; build first" % f)

    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "long.fli")
        subprocess.run([mklong, path, str(args.pictures)], check=True)
        measure("generated animation", tool, path, args.pictures, args.runs)
        path = os.path.join(work, "long.flc")
        pictures = max(1, args.flc_records - 1)
        subprocess.run([mklong, "--flc", path, str(pictures)], check=True)
        measure("generated FLC, 320 x 200", tool, path, pictures, args.runs)
        for depth in (16, 24):
            path = os.path.join(work, "long-%d.flc" % depth)
            subprocess.run([mklong, "--flc", "--depth=%d" % depth, path, str(pictures)], check=True)
            measure_against_ffmpeg("generated FLC, 320 x 200, depth %d" % depth, tool, path, pictures,
                                   max(args.runs, 9))
        # Real animations, read in place and repeated into a temporary file.
        for name in ("a.fli", "intro.fli"):
            source = os.path.join(args.samples, name)
            if not os.path.exists(source):
                print("%s not found in %s: skipped" % (name, args.samples))
                continue
            path = os.path.join(work, "long-" + name)
            pictures = repeat_sample(source, path, args.pictures)
            measure(name + " repeated", tool, path, pictures, args.runs)


if __name__ == "__main__":
    main()
