#!/usr/bin/env python3
"""Writes a CinemaDNG frame folder whose frames are each one flat grey, frame k of grey
20 + 2k, so a picture made from a frame tells which frame it came from.

usage: make_grey_frames.py FOLDER COUNT
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from make_dng import ASCII, BYTE, LONG, SHORT, SRATIONAL, Tiff, _ascii  # noqa: E402

W, H = 32, 18


def grey_frame(path, grey):
    pixels = bytes([grey]) * (W * H * 3)
    t = Tiff()
    strip = t.add_block(pixels)
    t.add_ifd([
        [254, LONG, [0]], [256, LONG, [W]], [257, LONG, [H]], [258, SHORT, [8, 8, 8]],
        [259, SHORT, [1]], [262, SHORT, [2]], [273, LONG, [strip]], [274, SHORT, [1]],
        [277, SHORT, [3]], [278, LONG, [H]], [279, LONG, [len(pixels)]], [284, SHORT, [1]],
        [50706, BYTE, [1, 4, 0, 0]], [50707, BYTE, [1, 1, 0, 0]], [50708, ASCII, _ascii("Mavikord Test")],
        [51044, SRATIONAL, [(25, 1)]],
    ])
    with open(path, "wb") as f:
        f.write(t.build())


def main(folder, count):
    os.makedirs(folder, exist_ok=True)
    name = os.path.basename(os.path.normpath(folder))
    for k in range(count):
        grey_frame(os.path.join(folder, "%s_%06d.dng" % (name, k)), 20 + 2 * k)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
