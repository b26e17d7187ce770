#!/usr/bin/python3
"""Writes the footage benchmark's clip: ten minutes of 1280 x 720 H.264 at 25 frames a second,
30 segments of 20 s cut from textured stills of different tints (held still, panned, zoomed and
shaken in turn), with a tone under all of it.

  make_footage_bench.py OUT.mp4 WORK_DIR
"""

import os
import subprocess
import sys

MOVES = [
    "crop=1280:720:300:180",
    "crop=1280:720:'100+t*20':180",
    "zoompan=z='1+0.0008*in':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=1280x720:fps=25",
    "crop=1280:720:'300+10*sin(n*2.1)':'180+8*sin(n*1.3)'",
]


def ff(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-threads", "3", *args], check=True, timeout=900)


def main():
    out, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    parts = []
    for k in range(30):
        tint = "0x%02x%02x%02x" % ((k * 83) % 256, (k * 151 + 60) % 256, (k * 211 + 120) % 256)
        still = os.path.join(work, f"still{k}.png")
        # 16-pixel blocks of noise over the tint: texture the motion search can follow.
        ff("-f", "lavfi", "-i", f"color=c={tint}:s=120x68:d=1,noise=alls=90:allf=u,scale=1920:1088:flags=neighbor",
           "-frames:v", "1", still)
        part = os.path.join(work, f"part{k}.mp4")
        ff("-loop", "1", "-framerate", "25", "-t", "20", "-i", still, "-vf", MOVES[k % 4] + ",format=yuv420p",
           "-r", "25", "-c:v", "libx264", "-preset", "veryfast", "-crf", "30", "-g", "50", part)
        os.remove(still)
        parts.append(part)
    listing = os.path.join(work, "parts.txt")
    with open(listing, "w") as f:
        f.writelines(f"file '{p}'\n" for p in parts)
    ff("-f", "concat", "-safe", "0", "-i", listing, "-f", "lavfi", "-i", "sine=f=440:d=600:sample_rate=48000",
       "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-b:a", "96k", "-shortest", out)


if __name__ == "__main__":
    main()
