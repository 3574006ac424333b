#!/usr/bin/python3
"""The exporting and archive commands of tarnwick-tool beside FFmpeg and gifsicle.

  check -j: the wall and CPU time to check many small files (and a tenth
            as many longer ones) on 1, 2, 4, ... cores, the speed-up over one
            core and the CPU beside one core's (the report must be
            byte-identical), beside the floor of reading the same files on
            as many threads (tarnwick-read-floor); medians of interleaved
            runs, beside an earlier build with --before.
  gif:      for the samples, the writer's fixtures (tarnwick-bench-fixtures:
            FLI scenes and the tool tests' FLC fixtures), the demo and a long
            file: the wall and CPU time of `tarnwick-tool gif F` beside
            `ffmpeg -i F F.gif` (run in turn, repeated, medians), the sizes,
            what `gifsicle -O3` still saves on our GIF, and whether Pillow
            composes our GIF to exactly the pictures of `raw`.
  frames:   the wall and CPU time of `tarnwick-tool frames` on a long
            animation beside `ffmpeg -i F DIR/%04d.png` (in turn, repeated,
            medians), and the zlib levels and strategies measured on its
            pictures (size and time on one core).

Commands that are compared run in turn within each round, in an order
shuffled from round to round, so that a change in the machine's load falls on
all of them and none always follows the same command; the figures are the
medians of the rounds. CPU time is the user and system time of the command
and its threads (wait4).

    /usr/bin/python3 bench/exports.py [--build DIR] [--runs N] [--files N] [--pictures N] [--only WHAT]
                                      [--before DIR] [--no-levels] [--kept]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

SAMPLES = os.environ.get("TARNWICK_SAMPLES", "/work/shared/samples")


def timed_run(command, before=None):
    """Wall and CPU seconds of one run of command (its threads included), after
    before() when given. A command that is a function is given what before()
    gives (the folder of that run)."""
    prepared = before() if before else None
    if callable(command):
        command = command(prepared)
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    child.stderr.close()
    if child.returncode not in (0, 1):
        sys.exit("exports.py: failed (%d): %s\n%s" % (child.returncode, " ".join(command),
                                                      err.decode(errors="replace")))
    return wall, usage.ru_utime + usage.ru_stime


def interleaved(rows, runs):
    """rows: label -> (command, before). Runs them in turn, runs rounds, in an
    order shuffled each round (the same from run to run of the benchmark), so
    that no command always follows the same one; gives label -> (median wall,
    median CPU)."""
    labels = list(rows)
    walls = {label: [] for label in labels}
    cpus = {label: [] for label in labels}
    for r in range(runs):
        order = list(labels)
        random.Random(r).shuffle(order)
        for label in order:
            command, before = rows[label]
            wall, cpu = timed_run(command, before)
            walls[label].append(wall)
            cpus[label].append(cpu)
    return {label: (statistics.median(walls[label]), statistics.median(cpus[label])) for label in labels}


def load():
    return "load %.1f %.1f %.1f" % os.getloadavg()


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def make_set(mklong, folder, files, pictures):
    """files copies of 12 writer-made files of the given picture counts, one
    after the other in turn; gives the list file's name and the bytes in all."""
    os.makedirs(folder)
    kinds = []
    for k, count in enumerate(pictures):
        path = os.path.join(folder, "kind-%02d.fli" % k)
        subprocess.run([mklong, path, str(count)], check=True, stdout=subprocess.DEVNULL)
        kinds.append(path)
    names = []
    for i in range(files):
        path = os.path.join(folder, "file-%04d.fli" % i)
        shutil.copyfile(kinds[i % len(kinds)], path)
        names.append(path)
    listing = os.path.join(folder, "names.txt")
    with open(listing, "w") as f:
        f.write("".join(n + "\n" for n in names))
    return listing, len(names), sum(os.path.getsize(n) for n in names)


def bench_check(tool, mklong, floor, tmp, files, runs, before_tool=None):
    """check -j over many files: each jobs count against -j 1 of the same
    build, runs interleaved (every round runs every command once, the order
    rotated from round to round), medians of wall and CPU time. Beside it the
    floor of reading the same files (tarnwick-read-floor: check's reads and
    threads, each byte looked at once, no decoding). With before_tool, an
    earlier build is run beside it.
    Two sets: the small files users have by the thousand (2 to 13 pictures
    each), and a tenth as many longer ones (100 to 375 pictures each)."""
    print("check -j; %d cores; uptime: %s" %
          (cores(), subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()))
    sets = [("small files, 2 to 13 pictures", files, [2 + k for k in range(12)]),
            ("longer files, 100 to 375 pictures", max(1, files // 10), [100 + 25 * k for k in range(12)])]
    tools = [("this build", tool)] + ([("before", before_tool)] if before_tool else [])
    jobs = sorted({1, 2, 4, 8, max(1, cores() // 2), cores()})
    for n, (title, count, pictures) in enumerate(sets):
        listing, count, total = make_set(mklong, os.path.join(tmp, "set-%d" % n), count, pictures)
        print("  %d %s (writer-made), %d bytes in all" % (count, title, total))
        base = subprocess.run([tool, "check", "-j", "1", "--files-from", listing], capture_output=True).stdout
        rows = {}
        same = {}
        for label, t in tools:
            for j in jobs:
                command = [t, "check", "-j", str(j), "--files-from", listing]
                out = subprocess.run(command, capture_output=True).stdout
                same[(label, j)] = "same report" if out == base else "REPORT DIFFERS"
                rows[(label, j)] = (command, None)
        for j in jobs:
            rows[("read floor", j)] = ([floor, listing, str(j)], None)
            same[("read floor", j)] = ""
        measured = interleaved(rows, runs)
        for label in [t[0] for t in tools] + ["read floor"]:
            one_wall, one_cpu = measured[(label, 1)]
            for j in jobs:
                wall, cpu = measured[(label, j)]
                print("  %-10s -j %-3d wall %8.1f ms  cpu %8.1f ms   speed-up %5.2f   cpu / -j 1 %5.2f   %s" %
                      (label, j, wall * 1000, cpu * 1000, one_wall / wall, cpu / one_cpu, same[(label, j)]))
        shutil.rmtree(os.path.dirname(listing))
    print("  uptime after: %s" % subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())


def composed_by_pillow(path):
    """The pictures a viewer shows for the GIF, as Pillow composes them (RGB)."""
    script = ("import sys\n"
              "from PIL import Image, ImageSequence\n"
              "with Image.open(sys.argv[1]) as im:\n"
              "    for frame in ImageSequence.Iterator(im):\n"
              "        sys.stdout.buffer.write(frame.convert('RGB').tobytes())\n")
    return subprocess.run(["/usr/bin/python3", "-c", script, path], capture_output=True, check=True).stdout


def picture_size(tool, path):
    info = subprocess.run([tool, "info", path], capture_output=True, text=True).stdout
    for line in info.splitlines():
        words = line.replace(",", " ").split()
        if len(words) >= 4 and words[0] == "picture:" and words[2] == "x":
            return int(words[1]), int(words[3])
    return 320, 200


def shown_pictures(tool, path):
    """The pictures of `raw`, a picture that repeats the one before folded into it."""
    raw = subprocess.run([tool, "raw", path], capture_output=True).stdout
    width, height = picture_size(tool, path)
    n = width * height * 3
    out = []
    for i in range(0, len(raw) - n + 1, n):
        picture = raw[i:i + n]
        if not out or out[-1] != picture:
            out.append(picture)
    return b"".join(out)


def gif_sources(tool, mklong, fixtures, demo, tmp, long_pictures):
    sources = []
    for name in sorted(os.listdir(SAMPLES)):
        if name.lower().endswith((".fli", ".flc")):
            sources.append((name, os.path.join(SAMPLES, name)))
    if fixtures and os.path.exists(fixtures):
        folder = os.path.join(tmp, "fixtures")
        os.makedirs(folder, exist_ok=True)
        subprocess.run([fixtures, folder], check=True)
        for name in sorted(os.listdir(folder)):
            sources.append((name, os.path.join(folder, name)))
    if demo and os.path.exists(demo):
        sources.append(("demo.fli", demo))
    path = os.path.join(tmp, "long-%d.fli" % long_pictures)
    subprocess.run([mklong, path, str(long_pictures)], check=True, stdout=subprocess.DEVNULL)
    sources.append(("mklong %d" % long_pictures, path))
    return sources


def bench_gif(tool, mklong, fixtures, demo, tmp, runs, long_pictures):
    print("gif: `tarnwick-tool gif F` beside `ffmpeg -i F F.gif`, %d rounds in turn, medians; "
          "%d cores, %s" % (runs, cores(), load()))
    have_gifsicle = shutil.which("gifsicle") is not None
    print("  %-44s %9s %9s %6s %7s %7s %6s %10s %10s %8s  %s" % (
        "file", "ours ms", "ffmpeg ms", "ratio", "ours cpu", "ff cpu", "", "ours B", "ffmpeg B",
        "-O3 saves", "Pillow shows"))
    worst_ratio, worst_saving = 0.0, -100.0
    for label, path in gif_sources(tool, mklong, fixtures, demo, tmp, long_pictures):
        ours = os.path.join(tmp, "ours.gif")
        theirs = os.path.join(tmp, "theirs.gif")

        def clear():
            for p in (ours, theirs):
                if os.path.exists(p):
                    os.remove(p)

        ffmpeg_ok = subprocess.run(["ffmpeg", "-v", "quiet", "-nostdin", "-y", "-i", path, theirs]).returncode == 0
        rows = {"ours": ([tool, "gif", "-f", path, ours], clear)}
        if ffmpeg_ok:
            rows["ffmpeg"] = (["ffmpeg", "-v", "quiet", "-nostdin", "-y", "-i", path, theirs], clear)
        t = interleaved(rows, runs)
        clear()
        subprocess.run([tool, "gif", path, ours], check=True)
        size = os.path.getsize(ours)
        their_size = 0
        if ffmpeg_ok:
            subprocess.run(["ffmpeg", "-v", "quiet", "-nostdin", "-y", "-i", path, theirs], check=True)
            their_size = os.path.getsize(theirs)
        saving = float("nan")
        if have_gifsicle:
            optimised = os.path.join(tmp, "optimised.gif")
            subprocess.run(["gifsicle", "-O3", ours, "-o", optimised], check=True, stderr=subprocess.DEVNULL)
            saving = 100.0 * (size - os.path.getsize(optimised)) / size
            worst_saving = max(worst_saving, saving)
        exact = "the pictures" if composed_by_pillow(ours) == shown_pictures(tool, path) else "OTHER PICTURES"
        ratio = t["ours"][0] / t["ffmpeg"][0] if ffmpeg_ok else float("nan")
        if ffmpeg_ok:
            worst_ratio = max(worst_ratio, ratio)
        print("  %-44s %9.1f %9s %6s %7.0f %7s %6s %10d %10s %7.2f%%  %s" % (
            label, t["ours"][0] * 1000, "%.1f" % (t["ffmpeg"][0] * 1000) if ffmpeg_ok else "refused",
            "%.2f" % ratio if ffmpeg_ok else "", t["ours"][1] * 1000,
            "%.0f" % (t["ffmpeg"][1] * 1000) if ffmpeg_ok else "", "", size,
            str(their_size) if ffmpeg_ok else "", saving, exact))
    print("  slowest ours / ffmpeg (wall): %.2f; most gifsicle -O3 saves: %.2f%%; %s" %
          (worst_ratio, worst_saving, load()))


def png_chunks_of(path):
    """(type, data) of every chunk of the PNG at path."""
    with open(path, "rb") as f:
        b = f.read()
    chunks = []
    i = 8
    while i + 8 <= len(b):
        n = int.from_bytes(b[i:i + 4], "big")
        chunks.append((b[i + 4:i + 8].decode("latin-1"), b[i + 8:i + 8 + n]))
        i += 12 + n
    return chunks


def png_image_data(path):
    return sum(len(d) for t, d in png_chunks_of(path) if t == "IDAT")


def png_chunks(path):
    """What a PNG holds: its chunks, the zlib header's level and the rows' filters."""
    chunks = png_chunks_of(path)
    data = b"".join(d for t, d in chunks if t == "IDAT")
    header = dict(chunks)["IHDR"]
    width = int.from_bytes(header[0:4], "big")
    height = int.from_bytes(header[4:8], "big")
    row = width * (3 if header[9] == 2 else 1) + 1
    rows = zlib.decompress(data)
    filters = sorted({rows[y * row] for y in range(height)})
    return "ffmpeg's first file: chunks %s, zlib header %02x %02x, row filters %s" % (
        " ".join(t for t, _ in chunks), data[0], data[1], filters)


def bench_frames(tool, mklong, tmp, pictures, runs, before_tool=None, levels=True, kept=False):
    path = os.path.join(tmp, "frames-long.fli")
    subprocess.run([mklong, path, str(pictures)], check=True, stdout=subprocess.DEVNULL)
    print("frames: %s, %d pictures + ring frame (%d records), %d bytes; %d rounds in turn, medians; "
          "%d cores, %s; %s" % (os.path.basename(path), pictures, pictures + 1, os.path.getsize(path), runs,
                                cores(), load(), "each run into a new folder, all removed at the end" if kept
                                else "each run into its folder emptied before it"))
    outs = {}
    made = []

    def fresh(out):
        # Every run starts with nothing of the run before it still to be
        # written back: FFmpeg leaves its 3000 files for the kernel to write,
        # and whatever comes next would otherwise wait for them (ours flushes
        # the file system before it moves its files in). With kept, no files
        # are removed before a run: on a file system without a journal, ext4
        # passes over the inodes freed in the last minutes when it gives out
        # new ones, and the creators of files wait for each other there.
        def make():
            folder = out
            if kept:
                folder = "%s-%d" % (out, len(made))
                made.append(folder)
            else:
                shutil.rmtree(out, ignore_errors=True)
            os.mkdir(folder)
            os.sync()
            return folder
        return make

    commands = [
        ("tarnwick-tool frames", lambda out: [tool, "frames", path, out]),
        ("tarnwick-tool frames -j 1", lambda out: [tool, "frames", "-j", "1", path, out]),
    ] + ([("before: tarnwick-tool frames", lambda out: [before_tool, "frames", path, out])] if before_tool else []) + [
        ("ffmpeg", lambda out: ["ffmpeg", "-v", "error", "-nostdin", "-i", path, out + "/%04d.png"]),
        ("ffmpeg -threads 1", lambda out: ["ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-i", path,
                                           out + "/%04d.png"]),
    ]
    rows = {}
    for i, (label, command) in enumerate(commands):
        outs[label] = os.path.join(tmp, "png-%d" % i)
        rows[label] = (command, fresh(outs[label]))
    t = interleaved(rows, runs)
    for folder in made:
        shutil.rmtree(folder, ignore_errors=True)
    ffmpeg_wall, ffmpeg_cpu = t["ffmpeg"]
    for label, command in commands:
        out = outs[label]
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        subprocess.run(command(out), check=True)
        size = sum(os.path.getsize(os.path.join(out, f)) for f in os.listdir(out))
        files = len(os.listdir(out))
        print("  %-28s wall %7.3f s (%5.2f of ffmpeg's)  CPU %6.3f s (%5.2f of ffmpeg's)   %d files, %d bytes, "
              "%.0f a file" % (label, t[label][0], t[label][0] / ffmpeg_wall, t[label][1],
                               t[label][1] / ffmpeg_cpu, files, size, size / files))
    print("  ffmpeg's wall / ours: %.2f; %s" % (ffmpeg_wall / t["tarnwick-tool frames"][0], load()))
    # File by file: frame-N.png beside FFmpeg's N.png (FFmpeg also writes the
    # ring frame's picture, one file more, left out here).
    ours = sorted(f for f in os.listdir(outs["tarnwick-tool frames"]) if f.startswith("frame-"))
    theirs = sorted(os.listdir(outs["ffmpeg"]))[:len(ours)]
    larger = 0
    sums = [0, 0, 0, 0]
    for a, b in zip(ours, theirs):
        pa = os.path.join(outs["tarnwick-tool frames"], a)
        pb = os.path.join(outs["ffmpeg"], b)
        sa, sb = os.path.getsize(pa), os.path.getsize(pb)
        larger += sa > sb
        sums[0] += sa
        sums[1] += sb
        sums[2] += png_image_data(pa)
        sums[3] += png_image_data(pb)
    print("  file by file, %d pictures: ours %d bytes (image data %d), ffmpeg's %d (image data %d); ours larger "
          "in %d files; %s" % (len(ours), sums[0], sums[2], sums[1], sums[3], larger,
                               png_chunks(os.path.join(outs["ffmpeg"], theirs[0]))))
    for out in outs.values():
        shutil.rmtree(out, ignore_errors=True)
    if not levels:
        return
    # zlib on the same pictures as the PNGs hold them: a filter byte of 0
    # before each row of 320 indices.
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-fps_mode", "passthrough", "-f",
                          "rawvideo", "-pix_fmt", "pal8", "-"], capture_output=True, check=True).stdout
    step = 64000 + 1024
    rows = [raw[i:i + 64000] for i in range(0, len(raw), step)]
    data = [b"".join(b"\0" + r[y * 320:(y + 1) * 320] for y in range(200)) for r in rows]
    print("  zlib on the %d pictures, one core (the PNGs add about 840 bytes each):" % len(data))
    for name, strategy in (("default", zlib.Z_DEFAULT_STRATEGY), ("filtered", zlib.Z_FILTERED),
                           ("rle", zlib.Z_RLE)):
        for level in (1, 3, 5, 6, 9):
            start = time.process_time()
            size = 0
            for d in data:
                c = zlib.compressobj(level, zlib.DEFLATED, 15, 8, strategy)
                size += len(c.compress(d) + c.flush())
            print("    %-8s level %d: %6.2f s %10d bytes" % (name, level, time.process_time() - start, size))
    levels = os.path.join(os.path.dirname(os.path.dirname(tool)), "bench", "tarnwick-deflate-levels")
    if os.path.exists(levels):
        print("  zlib (one stream reset for each picture) beside libdeflate, one core:")
        done = subprocess.run([levels, "320", "200"], input=raw, capture_output=True, check=True).stdout
        for line in done.decode().splitlines()[1:]:
            print("  " + line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--before", help="a build folder of an earlier version, for check -j and frames beside it")
    parser.add_argument("--pictures", type=int, default=2999)
    parser.add_argument("--gif-pictures", type=int, default=3000, help="pictures of the long file for gif")
    parser.add_argument("--only", choices=("check", "gif", "frames"))
    parser.add_argument("--kept", action="store_true",
                        help="frames: each run into a new folder, none removed until the end")
    parser.add_argument("--no-levels", action="store_true",
                        help="frames: leave out the table of zlib's levels (a minute on one core)")
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "tarnwick-tool")
    mklong = os.path.join(args.build, "tools", "tarnwick-mklong")
    demo = os.path.join(args.build, "demo.fli")
    fixtures = os.path.join(args.build, "bench", "tarnwick-bench-fixtures")
    floor = os.path.join(args.build, "bench", "tarnwick-read-floor")
    for program in (tool, mklong) + ((floor,) if args.only in (None, "check") else ()):
        if not os.path.exists(program):
            sys.exit("exports.py: %s not built" % program)
    if not shutil.which("ffmpeg"):
        sys.exit("exports.py: ffmpeg not installed")
    with tempfile.TemporaryDirectory(prefix="tarnwick-exports-") as tmp:
        if args.only in (None, "check"):
            before = os.path.join(args.before, "tools", "tarnwick-tool") if args.before else None
            bench_check(tool, mklong, floor, tmp, args.files, args.runs, before)
        if args.only in (None, "gif"):
            bench_gif(tool, mklong, fixtures, demo, tmp, args.runs, args.gif_pictures)
        if args.only in (None, "frames"):
            before = os.path.join(args.before, "tools", "tarnwick-tool") if args.before else None
            bench_frames(tool, mklong, tmp, args.pictures, args.runs, before, not args.no_levels, args.kept)


if __name__ == "__main__":
    main()
