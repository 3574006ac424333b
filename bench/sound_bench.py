#!/usr/bin/python3
"""`tarnwick-tool check` of a long file with sound blocks, against FFmpeg and
against the same file without sound.

Writes a long FLI animation with tarnwick-mklong, then the same records with a
sound block of 1,470 samples at 22,050 Hz before each (as the games' files
have them), and times `check` of both and `ffmpeg -i F -f null -` of the one
with sound. The commands take turns, run after run; the medians and their
ratios are printed.

    /usr/bin/python3 bench/sound_bench.py [--build DIR] [--pictures N] [--runs N]
"""
import argparse
import os
import statistics
import struct
import subprocess
import tempfile
import time


def with_sound(plain, samples, rate):
    """The FLI file plain with a sound block before each frame record."""
    out = bytearray(plain[:128])
    at = 128
    block = 0
    while at + 16 <= len(plain):
        size = struct.unpack_from("<I", plain, at)[0]
        if size < 16:
            break
        data = bytes((i * 7 + block * 13) & 0xFF for i in range(samples))
        out += struct.pack("<IHHHHHH", samples, 0xAAAA, 0, rate, 1, 10, 0) + data
        out += plain[at:at + size]
        at += size
        block += 1
    struct.pack_into("<I", out, 0, len(out))
    return bytes(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--pictures", type=int, default=3000)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "tarnwick-tool")
    mklong = os.path.join(args.build, "tools", "tarnwick-mklong")
    with tempfile.TemporaryDirectory() as d:
        plain = os.path.join(d, "plain.fli")
        sound = os.path.join(d, "sound.fli")
        subprocess.run([mklong, plain, str(args.pictures)], check=True)
        with open(plain, "rb") as f:
            data = f.read()
        with open(sound, "wb") as f:
            f.write(with_sound(data, 1470, 22050))
        commands = {
            "check, sound": [tool, "check", sound],
            "check, plain": [tool, "check", plain],
            "ffmpeg, sound": ["ffmpeg", "-v", "error", "-nostdin", "-i", sound, "-f", "null", "-"],
        }
        names = list(commands)
        took = {n: [] for n in names}
        for r in range(args.runs):
            for i in range(len(names)):
                name = names[(i + r) % len(names)]
                start = time.perf_counter()
                subprocess.run(commands[name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                took[name].append(time.perf_counter() - start)
        print(f"{args.pictures} pictures, {os.path.getsize(sound):,} bytes with sound, "
              f"{os.path.getsize(plain):,} without; {args.runs} runs, taking turns")
        for n in names:
            print(f"  {n:14} median {statistics.median(took[n]) * 1000:8.1f} ms, fastest {min(took[n]) * 1000:8.1f} ms")
        m = {n: statistics.median(took[n]) for n in names}
        print(f"  ffmpeg / check of the file with sound: {m['ffmpeg, sound'] / m['check, sound']:.1f}x")
        print(f"  check with sound / check without:      {m['check, sound'] / m['check, plain']:.2f}x")


if __name__ == "__main__":
    main()
