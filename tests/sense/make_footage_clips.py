#!/usr/bin/python3
"""Writes the small clips the footage analysis tests run, with Debian's ffmpeg.

  make_footage_clips.py OUT_DIR

Solid-colour clips with known cuts, a random-block still moved as a camera would move over it
(pan, tilt, zoom in and out, a jittered hand), frame rates, tone levels, and 48 colour segments
of uneven length. Everything is generated from fixed values, so two runs make the same clips.
"""

import os
import random
import struct
import subprocess
import sys
import zlib


def png(path, width, height, block):
    """A grey still of random blocks: texture everywhere, so every shift matches one way only."""
    rng = random.Random(5)
    cols = (width + block - 1) // block
    rows_of_blocks = [[rng.randrange(256) for _ in range(cols)] for _ in range((height + block - 1) // block)]
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        row = rows_of_blocks[y // block]
        for x in range(width):
            v = row[x // block]
            raw += bytes((v, v, v))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
        f.write(chunk(b"IEND", b""))


def ff(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=300)


def colours(out, parts, rate, gop, size="320x180"):
    """Solid colours one after another, a keyframe every `gop` frames."""
    args = []
    for colour, seconds in parts:
        args += ["-f", "lavfi", "-i", f"color=c={colour}:s={size}:r={rate}:d={seconds}"]
    n = len(parts)
    graph = "".join(f"[{i}:v]" for i in range(n)) + f"concat=n={n}:v=1:a=0,format=yuv420p[v]"
    ff(*args, "-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-g", str(gop), "-keyint_min", str(gop),
       "-sc_threshold", "0", out)


def moved(out, still, crop, seconds=3):
    """The still seen through a moving 640 x 360 window at 10 frames a second."""
    ff("-loop", "1", "-framerate", "10", "-t", str(seconds), "-i", still, "-vf", crop + ",format=yuv420p", "-c:v", "libx264",
       "-g", "10", out)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    j = lambda name: os.path.join(out, name)
    colours(j("rgb.mp4"), [("red", 4), ("green", 4), ("blue", 4)], 24, 12)
    colours(j("like.mp4"), [("0x8C0000", 4), ("0x730000", 4), ("blue", 4)], 24, 12)
    colours(j("one_key.mp4"), [("red", 2)], 24, 1000)
    segments = [("red", 100)] + [(("green", "blue", "red")[k % 3], 5.1) for k in range(47)]
    colours(j("segments.mp4"), segments, 10, 5, size="64x36")

    still = j("still.png")
    png(still, 1280, 720, 16)
    moved(j("pan.mp4"), still, "crop=640:360:'100+t*160':180")
    moved(j("tilt.mp4"), still, "crop=640:360:300:'20+t*100'")
    moved(j("static.mp4"), still, "crop=640:360:300:180")
    moved(j("handheld.mp4"), still, "crop=640:360:'300+24*mod(n,2)':'180+16*mod(floor(n/2),2)'")
    zoom = "zoompan=z='{}':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=640x360:fps=10"
    moved(j("zoomin.mp4"), still, zoom.format("1+0.04*in"))
    moved(j("zoomout.mp4"), still, zoom.format("max(1,2.5-0.04*in)"))

    for name, rate in (("fps120.mp4", "120"), ("fps2997.mp4", "30000/1001")):
        ff("-f", "lavfi", "-i", f"testsrc=size=160x90:rate={rate}:duration=0.5", "-c:v", "libx264", "-pix_fmt", "yuv420p",
           j(name))
    for name, level in (("loud.wav", "1.0"), ("half.wav", "0.5")):
        ff("-f", "lavfi", "-i", f"aevalsrc={level}*sin(2*PI*440*t):s=48000:d=1", "-c:a", "pcm_s16le", j(name))
    with open(j("broken.mp4"), "w") as f:
        f.write("not a playable clip")


if __name__ == "__main__":
    main()
