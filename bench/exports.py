#!/usr/bin/python3
"""The exporting and archive commands of tarnwick-tool beside FFmpeg.

  check -j: the wall and CPU time to check many small files on 1, 2, 4, ...
            cores, the speed-up over one core and the CPU beside one core's
            (the report must be byte-identical); medians of interleaved runs,
            beside an earlier build with --before.
  gif:      the size of `tarnwick-tool gif F` beside `ffmpeg -i F F.gif` for the
            sample animations and writer-made ones, and whether FFmpeg decodes
            our GIF to exactly the pictures of the animation.
  frames:   the wall time of `tarnwick-tool frames` on a long animation beside
            `ffmpeg -i F DIR/%04d.png`, and the zlib levels and strategies
            measured on its pictures (size and time on one core).

Each time is the best of several runs (the machine may be shared).

    /usr/bin/python3 bench/exports.py [--build DIR] [--runs N] [--files N] [--pictures N] [--only WHAT]
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

SAMPLES = os.environ.get("TARNWICK_SAMPLES", "/work/shared/samples")


def best_time(command, runs, before=None):
    best = None
    for _ in range(runs):
        if before:
            before()
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if done.returncode not in (0, 1):
            sys.exit("exports.py: failed (%d): %s\n%s" % (done.returncode, " ".join(command),
                                                          done.stderr.decode(errors="replace")))
        best = elapsed if best is None else min(best, elapsed)
    return best


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def timed(command):
    """Wall and CPU time (user + system, all threads) of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode not in (0, 1):
        sys.exit("exports.py: failed (%d): %s\n%s" % (done.returncode, " ".join(command),
                                                      done.stderr.decode(errors="replace")))
    cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    return wall, cpu


def bench_check(tool, mklong, tmp, files, runs, before_tool=None):
    """check -j over many small files: each jobs count against -j 1 of the same
    build, runs interleaved (every round runs every command once), medians of
    wall and CPU time. With before_tool, an earlier build is run beside it."""
    print("check -j: %d small files (writer-made, 2 to 13 pictures each); %d cores; uptime: %s" %
          (files, cores(), subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()))
    kinds = []
    for k in range(12):
        path = os.path.join(tmp, "kind-%02d.fli" % k)
        subprocess.run([mklong, path, str(2 + k)], check=True, stdout=subprocess.DEVNULL)
        kinds.append(path)
    names = []
    for i in range(files):
        path = os.path.join(tmp, "small-%04d.fli" % i)
        shutil.copyfile(kinds[i % len(kinds)], path)
        names.append(path)
    listing = os.path.join(tmp, "names.txt")
    with open(listing, "w") as f:
        f.write("".join(n + "\n" for n in names))
    total = sum(os.path.getsize(n) for n in names)
    print("  %d bytes in all" % total)
    tools = [("this build", tool)] + ([("before", before_tool)] if before_tool else [])
    jobs = sorted({1, 2, 4, 8, max(1, cores() // 2), cores()})
    base = subprocess.run([tool, "check", "-j", "1", "--files-from", listing], capture_output=True).stdout
    commands = []
    for label, t in tools:
        for j in jobs:
            out = subprocess.run([t, "check", "-j", str(j), "--files-from", listing], capture_output=True).stdout
            same = "same report" if out == base else "REPORT DIFFERS"
            commands.append((label, j, [t, "check", "-j", str(j), "--files-from", listing], same))
    times = {(label, j): [] for label, j, _, _ in commands}
    for _ in range(runs):
        for label, j, command, _ in commands:
            times[(label, j)].append(timed(command))
    for label, j, _, same in commands:
        wall = statistics.median(w for w, _ in times[(label, j)])
        cpu = statistics.median(c for _, c in times[(label, j)])
        one_wall = statistics.median(w for w, _ in times[(label, 1)])
        one_cpu = statistics.median(c for _, c in times[(label, 1)])
        print("  %-10s -j %-3d wall %8.1f ms  cpu %8.1f ms   speed-up %5.2f   cpu / -j 1 %5.2f   %s" %
              (label, j, wall * 1000, cpu * 1000, one_wall / wall, cpu / one_cpu, same))
    print("  uptime after: %s" % subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())


def ffmpeg_frames(path):
    """FFmpeg's decoding to RGB, one frame per frame of the file."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-fps_mode", "passthrough",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    n = 320 * 200 * 3
    return [out[i:i + n] for i in range(0, len(out), n)]


def pictures_of(tool, path):
    info = subprocess.run([tool, "info", path], capture_output=True, text=True).stdout
    for line in info.splitlines():
        if line.strip().startswith("frames:"):
            return int(line.split()[1])
    return 0


def bench_gif(tool, mklong, demo, tmp):
    print("gif: bytes of `tarnwick-tool gif F` beside `ffmpeg -i F F.gif`")
    sources = []
    for name in ("a.fli", "intro.fli"):
        path = os.path.join(SAMPLES, name)
        if os.path.exists(path):
            sources.append((name + " (sample)", path))
    if demo and os.path.exists(demo):
        sources.append(("demo.fli (writer)", demo))
    for pictures in (40, 300):
        path = os.path.join(tmp, "long-%d.fli" % pictures)
        subprocess.run([mklong, path, str(pictures)], check=True, stdout=subprocess.DEVNULL)
        sources.append(("mklong %d (writer)" % pictures, path))
    print("  %-22s %10s %10s %7s  %s" % ("file", "ours", "ffmpeg", "ratio", "pictures as decoded by ffmpeg"))
    for label, path in sources:
        ours = os.path.join(tmp, "ours.gif")
        theirs = os.path.join(tmp, "theirs.gif")
        for p in (ours, theirs):
            if os.path.exists(p):
                os.remove(p)
        subprocess.run([tool, "gif", path, ours], check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, theirs], check=True)
        a, b = os.path.getsize(ours), os.path.getsize(theirs)
        shown = ffmpeg_frames(path)[:max(1, pictures_of(tool, path))]
        distinct = [f for i, f in enumerate(shown) if i == 0 or f != shown[i - 1]]
        exact = "identical" if ffmpeg_frames(ours) == distinct else "DIFFER"
        print("  %-22s %10d %10d %7.3f  %s" % (label, a, b, a / b, exact))


def bench_frames(tool, mklong, tmp, pictures, runs):
    path = os.path.join(tmp, "frames-long.fli")
    subprocess.run([mklong, path, str(pictures)], check=True, stdout=subprocess.DEVNULL)
    print("frames: %s, %d pictures + ring frame (%d records), %d bytes; %d cores, load %.1f" %
          (os.path.basename(path), pictures, pictures + 1, os.path.getsize(path), cores(), os.getloadavg()[0]))
    out = os.path.join(tmp, "png")

    def fresh():
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)

    rows = [
        ("tarnwick-tool frames", [tool, "frames", path, out]),
        ("tarnwick-tool frames -j 1", [tool, "frames", "-j", "1", path, out]),
        ("ffmpeg", ["ffmpeg", "-v", "error", "-nostdin", "-i", path, out + "/%04d.png"]),
        ("ffmpeg -threads 1", ["ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-i", path,
                               out + "/%04d.png"]),
    ]
    for label, command in rows:
        t = best_time(command, runs, before=fresh)
        fresh()
        subprocess.run(command, check=True)
        size = sum(os.path.getsize(os.path.join(out, f)) for f in os.listdir(out))
        print("  %-28s %7.3f s   %d files, %d bytes" % (label, t, len(os.listdir(out)), size))
    # zlib on the same pictures as libpng hands them over: a filter byte of 0
    # before each row of 320 indices.
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-fps_mode", "passthrough", "-f",
                          "rawvideo", "-pix_fmt", "pal8", "-"], capture_output=True, check=True).stdout
    step = 64000 + 1024
    rows = [raw[i:i + 64000] for i in range(0, len(raw), step)]
    data = [b"".join(b"\0" + r[y * 320:(y + 1) * 320] for y in range(200)) for r in rows]
    print("  zlib on the %d pictures, one core (the PNGs add about 850 bytes each):" % len(data))
    for name, strategy in (("default", zlib.Z_DEFAULT_STRATEGY), ("filtered", zlib.Z_FILTERED),
                           ("rle", zlib.Z_RLE)):
        for level in (1, 3, 5, 6, 9):
            start = time.perf_counter()
            size = 0
            for d in data:
                c = zlib.compressobj(level, zlib.DEFLATED, 15, 8, strategy)
                size += len(c.compress(d) + c.flush())
            print("    %-8s level %d: %6.2f s %10d bytes" % (name, level, time.perf_counter() - start, size))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--before", help="a build folder of an earlier version, for check -j beside it")
    parser.add_argument("--pictures", type=int, default=2999)
    parser.add_argument("--only", choices=("check", "gif", "frames"))
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "tarnwick-tool")
    mklong = os.path.join(args.build, "tools", "tarnwick-mklong")
    demo = os.path.join(args.build, "demo.fli")
    for program in (tool, mklong):
        if not os.path.exists(program):
            sys.exit("exports.py: %s not built" % program)
    if not shutil.which("ffmpeg"):
        sys.exit("exports.py: ffmpeg not installed")
    with tempfile.TemporaryDirectory(prefix="tarnwick-exports-") as tmp:
        if args.only in (None, "check"):
            before = os.path.join(args.before, "tools", "tarnwick-tool") if args.before else None
            bench_check(tool, mklong, tmp, args.files, args.runs, before)
        if args.only in (None, "gif"):
            bench_gif(tool, mklong, demo, tmp)
        if args.only in (None, "frames"):
            bench_frames(tool, mklong, tmp, args.pictures, args.runs)


if __name__ == "__main__":
    main()
