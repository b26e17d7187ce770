#!/usr/bin/env python3
"""Makes a small camera card for the clip scan's tests with ffmpeg (lavfi sources), exiftool
and the standard library: clips in the folders a scan must skip, a RED clip with its span and
proxy, a video beside its sound, empty and unreadable files, cover art, a timecode track, a
Sony sidecar, a tagged CinemaDNG folder and an untagged one, subtitle tracks, sound files of
three kinds, and folder links back up the tree.

usage: make_clip_card.py CARD
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FF = ["ffmpeg", "-v", "error", "-y"]


def run(*args):
    subprocess.run(list(args), check=True)


def video(path, *extra, seconds="1", size="64x48", rate="25"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    run(*FF, "-f", "lavfi", "-i", f"testsrc=size={size}:rate={rate}:duration={seconds}", *extra,
        "-c:v", "libx264", "-pix_fmt", "yuv420p", path)


def chunk(cid, data):
    return cid + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")


def bext(originator, date, time, tref):
    d = b"\0" * 256 + originator.ljust(32, b"\0") + b"\0" * 32 + date + time + struct.pack("<Q", tref)
    return chunk(b"bext", d.ljust(602, b"\0"))


IXML = (b"<?xml version=\"1.0\"?><BWFXML><PROJECT>P</PROJECT><SCENE>12A</SCENE><TAKE>3</TAKE><TAPE>T01</TAPE>"
        b"<NOTE>good &amp; clean</NOTE><CIRCLED>TRUE</CIRCLED><SPEED><TIMECODE_RATE>30000/1001</TIMECODE_RATE>"
        b"<TIMECODE_FLAG>DF</TIMECODE_FLAG></SPEED><TRACK_LIST><TRACK><NAME>Boom</NAME></TRACK>"
        b"<TRACK><NAME>Lav 1</NAME></TRACK></TRACK_LIST></BWFXML>")


def riff_wav(path, rate=48000):
    samples = b"\0\0" * rate  # one second, mono 16-bit
    fmt = chunk(b"fmt ", struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16))
    body = fmt + bext(b"Sound Devices 833", b"2024-03-15", b"10:20:30", 172800000) + chunk(b"data", samples) + chunk(b"iXML", IXML)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body) + 4) + b"WAVE" + body)


def append_ixml(path):
    with open(path, "ab") as f:
        f.write(chunk(b"iXML", IXML))


def tiny_dng(path, tags=()):
    run(sys.executable, os.path.join(HERE, "..", "support", "make_dng.py"), path)
    if tags:
        run("exiftool", "-q", "-overwrite_original", "-n", *tags, path)


def main(card):
    os.makedirs(card, exist_ok=True)
    j = lambda *p: os.path.join(card, *p)
    # Folders the walk leaves out, as targets and inside the card.
    for folder in ("Proxy", "Sub", ".x", "Mavikord exports", "kw"):
        video(j("skipped", folder, "clip.mp4"))
    with open(j("skipped", "kw", "mavikord-keywords.json"), "w") as f:
        f.write("[]")
    # A RED clip, its later span and its proxy; the clip itself ffprobe can't read.
    os.makedirs(j("red"), exist_ok=True)
    for name in ("A001_C001_001.R3D", "A001_C001_002.R3D"):
        with open(j("red", name), "wb") as f:
            f.write(b"RED2" + b"\0" * 252)
    video(j("red", "A001_C001_Proxy.mov"), "-timecode", "11:22:33:00", seconds="2", rate="24")
    # A video beside its sound, and a zero-byte and two unreadable files.
    video(j("av", "CLIP.MOV"))
    riff_wav(j("av", "clip.wav"))
    open(j("av", "zero.mp4"), "wb").close()
    for name in ("broken.mp4", "bad.braw"):
        with open(j("av", name), "wb") as f:
            f.write(b"not a clip at all" * 8)
    # Cover art before the video stream; a timecode track; a Sony sidecar.
    os.makedirs(j("tags"), exist_ok=True)
    run(*FF, "-f", "lavfi", "-i", "color=red:size=32x32:duration=1", "-frames:v", "1", j("tags", "cover.png"))
    video(j("tags", "plain.mp4"))
    run(*FF, "-i", j("tags", "cover.png"), "-i", j("tags", "plain.mp4"), "-map", "0", "-map", "1", "-c", "copy",
        "-disposition:v:0", "attached_pic", j("tags", "cover.mp4"))
    os.remove(j("tags", "plain.mp4"))
    os.remove(j("tags", "cover.png"))
    video(j("tags", "tc.mov"), "-timecode", "01:02:03:04")
    video(j("sony", "C0001.MP4"))
    with open(j("sony", "C0001M01.XML"), "w") as f:
        f.write('<?xml version="1.0"?><NonRealTimeMeta><Duration value="25"/><LtcChangeTable>'
                '<LtcChange frameCount="0" value="15141312"/></LtcChangeTable>'
                '<CreationDate value="2023-10-02T09:15:30+09:00"/>'
                '<Device manufacturer="Sony" modelName="ILME-FX3" serialNo="5012345"/></NonRealTimeMeta>')
    # A CinemaDNG folder tagged with time code, frame rate and a whole-minute position; and two
    # untagged DNGs, which are stills.
    os.makedirs(j("dng", "A002_C003"), exist_ok=True)
    for n in (1, 2, 3):
        tags = ("-TimeCodes=4 3 2 1 0 0 0 0", "-FrameRate=25", "-GPSLatitude=47.5", "-GPSLatitudeRef=N",
                "-GPSLongitude=8.25", "-GPSLongitudeRef=E", "-UniqueCameraModel=Blackmagic Pocket")
        tiny_dng(j("dng", "A002_C003", f"A002_C003_{n:04d}.dng"), tags if n == 1 else ())
    os.makedirs(j("dng", "stills"), exist_ok=True)
    for n in (1, 2):
        tiny_dng(j("dng", "stills", f"IMG_{n}.dng"))
    # Subtitle tracks at 1 s and 4 s spacing.
    for name, step in (("DJI_0001", 1), ("DJI_0002", 4)):
        video(j("drone", name + ".MP4"))
        with open(j("drone", name + ".SRT"), "w") as f:
            for i in range(31):
                s = i * step
                f.write(f"{i + 1}\n00:00:{i:02d},000 --> 00:00:{i + 1:02d},000\n<font size=\"28\">FrameCnt: {i + 1}, "
                        f"DiffTime: 1000ms\n2023-05-01 12:{s // 60:02d}:{s % 60:02d}.000\n"
                        f"[latitude: 46.{i:06d}] [longitude: 7.250000] [rel_alt: 1.2 abs_alt: 1234.5]</font>\n\n")
    # Sound files: broadcast WAV from ffmpeg, and RF64 with iXML after the data.
    os.makedirs(j("sound"), exist_ok=True)
    run(*FF, "-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000", "-write_bext", "1",
        "-metadata", "originator=ZOOM F8n", "-metadata", "origination_date=2024-01-02",
        "-metadata", "origination_time=03:04:05", "-metadata", "time_reference=86400000", j("sound", "bwf.wav"))
    run(*FF, "-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000", "-rf64", "always", j("sound", "rf64.wav"))
    append_ixml(j("sound", "rf64.wav"))
    # Two folder links back up the tree.
    os.symlink("..", j("av", "up"))
    os.symlink("..", j("sony", "up"))


if __name__ == "__main__":
    main(sys.argv[1])
