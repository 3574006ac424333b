#!/usr/bin/python3
"""CPU time and peak memory of tarnwick-desktop beside ffplay, both playing
the same 640 x 480 FLC at its speed in a 1280 x 960 window, under an Xvfb of
their own.

The FLC (moving bands and discs that change part of each picture, as an
animation does) is made by `tarnwick-tool make` from PNGs Pillow draws. Each
program plays it alone for the same seconds, the two taking turns run after
run (the order swapped every run); the CPU time (user + system, from
/proc/PID/stat) is counted from a warm-up on to the end, the peak resident
memory is VmHWM of /proc/PID/status. The X server's CPU time over the same
seconds is printed beside it: both programs hand it 1280 x 960 pictures. The medians and their ratios are
printed as a Markdown table.

    /usr/bin/python3 bench/desktop_vs_ffplay.py [--build DIR] [--seconds S] [--runs N]
"""
import argparse
import math
import os
import signal
import statistics
import subprocess
import tempfile
import time

from PIL import Image, ImageDraw

WIDTH, HEIGHT = 640, 480
TICKS = os.sysconf("SC_CLK_TCK")


def draw_pictures(folder, count):
    palette = []
    for i in range(256):
        palette += [(i * 7) % 256, (i * 3 + 40) % 256, (255 - i) % 256]
    for k in range(count):
        image = Image.new("P", (WIDTH, HEIGHT), 0)
        image.putpalette(palette)
        draw = ImageDraw.Draw(image)
        for band in range(12):
            y = (band * 40 + k * 4) % HEIGHT
            draw.rectangle([0, y, WIDTH // 3, y + 18], fill=1 + band * 9)
        for disc in range(6):
            angle = k / 20.0 + disc
            x = WIDTH // 2 + int(math.cos(angle) * 180)
            y = HEIGHT // 2 + int(math.sin(angle) * 140)
            draw.ellipse([x - 40, y - 40, x + 40, y + 40], fill=120 + disc * 20)
        image.save(os.path.join(folder, "p%04d.png" % k))


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24", "-nolisten",
                             "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        more = os.read(read_end, 16)
        if not more:
            raise SystemExit("Xvfb did not start")
        number += more
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def measure(command, env, warm_up, seconds, server):
    child = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        time.sleep(warm_up)
        if child.poll() is not None:
            raise SystemExit("%s ended early" % command[0])
        start = cpu_seconds(child.pid)
        server_start = cpu_seconds(server)
        time.sleep(seconds)
        cpu = cpu_seconds(child.pid) - start
        server_cpu = cpu_seconds(server) - server_start
        peak = peak_kib(child.pid)
    finally:
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(5)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    return cpu, peak, server_cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--warm-up", type=float, default=2)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pictures", type=int, default=200)
    parser.add_argument("--speed", type=int, default=40, help="milliseconds a picture")
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "tarnwick-tool")
    desktop = os.path.join(args.build, "tarnwick-desktop")
    with tempfile.TemporaryDirectory() as d:
        pngs = os.path.join(d, "pngs")
        os.mkdir(pngs)
        draw_pictures(pngs, args.pictures)
        flc = os.path.join(d, "anim.flc")
        subprocess.run([tool, "make", "--speed", str(args.speed), pngs, flc], check=True,
                       stdout=subprocess.DEVNULL)
        xvfb, display = start_xvfb()
        try:
            env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
            env.pop("WAYLAND_DISPLAY", None)
            commands = {
                "tarnwick-desktop": [desktop, "--size", "1280x960", flc],
                "ffplay": ["ffplay", "-loglevel", "quiet", "-nostats", "-an", "-loop", "0", "-x", "1280", "-y",
                           "960", flc],
            }
            results = {name: [] for name in commands}
            for run in range(args.runs):
                order = list(commands) if run % 2 == 0 else list(reversed(list(commands)))
                for name in order:
                    cpu, peak, server_cpu = measure(commands[name], env, args.warm_up, args.seconds, xvfb.pid)
                    results[name].append((cpu, peak, server_cpu))
                    print("run %d %-17s cpu %.2f s  peak %d KiB  X server %.2f s" % (run + 1, name, cpu, peak,
                                                                                server_cpu), flush=True)
        finally:
            xvfb.terminate()
            xvfb.wait()
    print()
    print("%d x %d FLC, %d pictures at %d ms, 1280 x 960 window, %.0f s after %.0f s, %d runs (medians)" %
          (WIDTH, HEIGHT, args.pictures, args.speed, args.seconds, args.warm_up, args.runs))
    print()
    print("| program | CPU time | CPU of one core | peak RSS | the X server's CPU time meanwhile |")
    print("|---|---|---|---|---|")
    medians = {}
    for name, values in results.items():
        cpu = statistics.median(v[0] for v in values)
        peak = statistics.median(v[1] for v in values)
        server = statistics.median(v[2] for v in values)
        medians[name] = (cpu, peak, server)
        print("| %s | %.2f s | %.1f %% | %.1f MiB | %.2f s |" % (name, cpu, 100 * cpu / args.seconds, peak / 1024,
                                                              server))
    ours, theirs = medians["tarnwick-desktop"], medians["ffplay"]

    def ratio(a, b):
        return "%.3f" % (a / b) if b > 0 else "-"

    print("| ratio | %s | | %s | %s |" % (ratio(ours[0], theirs[0]), ratio(ours[1], theirs[1]),
                                         ratio(ours[2], theirs[2])))


if __name__ == "__main__":
    main()
