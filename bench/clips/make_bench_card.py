#!/usr/bin/env python3
"""Makes the clip scan benchmark's card: 300 one-second H.264 clips (some with a timecode
track or QuickTime Keys tags), 100 broadcast-WAV and RF64 sound files, 50 subtitle sidecars
and 4 CinemaDNG folders of 100 frames. A few sources are made with ffmpeg and exiftool and
copied under their clip names, so the card is quick to make.

usage: make_bench_card.py CARD [CLIPS]   (CLIPS: how many video clips, 300 by default)
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FF = ["ffmpeg", "-v", "error", "-y"]


def run(*args):
    subprocess.run(list(args), check=True)


def main(card, clips=300):
    src = os.path.join(card, ".sources")
    os.makedirs(src, exist_ok=True)
    s = lambda name: os.path.join(src, name)
    base = ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"]
    run(*FF, *base, s("plain.mp4"))
    run(*FF, *base, "-timecode", "10:00:00:00", s("tc.mov"))
    run(*FF, *base, "-movflags", "use_metadata_tags", "-metadata", "com.apple.quicktime.make=Apple",
        "-metadata", "com.apple.quicktime.model=iPhone 15", "-metadata", "com.apple.quicktime.creationdate=2024-05-01T12:00:00+0200",
        s("keys.mov"))
    run(*FF, "-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000", "-write_bext", "1", "-metadata", "originator=ZOOM F8n",
        "-metadata", "time_reference=86400000", s("bwf.wav"))
    run(*FF, "-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000", "-rf64", "always", s("rf64.wav"))
    run(sys.executable, os.path.join(HERE, "..", "..", "tests", "support", "make_dng.py"), s("first.dng"))
    run("exiftool", "-q", "-overwrite_original", "-n", "-TimeCodes=4 3 2 1 0 0 0 0", "-FrameRate=25", s("first.dng"))
    run(sys.executable, os.path.join(HERE, "..", "..", "tests", "support", "make_dng.py"), s("frame.dng"))
    kinds = ["plain.mp4", "tc.mov", "keys.mov"]
    for i in range(clips):
        folder = os.path.join(card, "DCIM", f"{100 + i // 50}MEDIA")
        os.makedirs(folder, exist_ok=True)
        kind = kinds[i % 3]
        target = os.path.join(folder, f"C{i:04d}{os.path.splitext(kind)[1].upper()}")
        shutil.copyfile(s(kind), target)
        if i < 50:
            with open(os.path.splitext(target)[0] + ".SRT", "w") as f:
                for b in range(30):
                    f.write(f"{b + 1}\n00:00:00,000 --> 00:00:01,000\n2023-05-01 12:00:{b:02d}.000\n"
                            f"[latitude: 46.{b:06d}] [longitude: 7.25]\n\n")
    for i in range(100):
        folder = os.path.join(card, "SOUND")
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(s("bwf.wav" if i % 2 else "rf64.wav"), os.path.join(folder, f"T{i:03d}.WAV"))
    for k in range(4):
        folder = os.path.join(card, "DNG", f"A00{k}_C001")
        os.makedirs(folder, exist_ok=True)
        for n in range(100):
            shutil.copyfile(s("first.dng" if n == 0 else "frame.dng"), os.path.join(folder, f"A00{k}_C001_{n:04d}.dng"))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 300)
