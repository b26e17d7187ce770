#!/usr/bin/env python3
"""Writes a Bayer (RGGB) 16-bit DNG whose camera colour is linear sRGB, lit so that the
as-shot white balance (AsShotNeutral) makes the left half's grey patch grey. The right half
holds a coloured patch above and, below it, a grey card under a different, tinted light.
With "spots", the first eighth of the top half is clipped white and the second eighth of the
bottom half is black: spots no white balance can be read from.

usage: make_raw_dng.py OUT.dng [WIDTH HEIGHT [ORIENTATION [spots]]]
"""
import array
import struct
import sys

NEUTRAL = (0.5, 1.0, 0.7)         # camera response to the shot's white
GREY = tuple(0.18 * n for n in NEUTRAL)
COLOUR = (0.30 * 0.5, 0.10, 0.05 * 0.7)
TINTED = (0.18 * 0.62, 0.18, 0.18 * 0.95)
# XYZ to linear sRGB: the camera's colour matrix when the camera sees sRGB primaries.
XYZ_TO_CAM = [3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108, 0.0415560, 0.0556434, -0.2040259, 1.0572252]


WHITE = (1.0, 1.0, 1.0)
BLACK = (0.0, 0.0, 0.0)


def row(width, left, right, odd, spot=None):
    out = array.array("H")
    half = width // 2
    for x in range(width):
        patch = left if x < half else right
        if spot and spot[0] <= x < spot[1]:
            patch = spot[2]
        ch = (1 if x % 2 == 0 else 2) if odd else (0 if x % 2 == 0 else 1)
        out.append(min(65535, int(patch[ch] * 65535 + 0.5)))
    return out.tobytes()


def make(path, width, height, orientation, spots=False):
    eighth = width // 8
    clipped = (0, eighth, WHITE) if spots else None
    black = (eighth, 2 * eighth, BLACK) if spots else None
    top = [row(width, GREY, COLOUR, odd, clipped) for odd in (False, True)]
    bottom = [row(width, GREY, TINTED, odd, black) for odd in (False, True)]
    data_len = width * height * 2
    srat = lambda v: struct.pack("<ii", int(round(v * 10000)), 10000)
    rat = lambda v: struct.pack("<II", int(round(v * 10000)), 10000)
    entries = [
        (254, 4, 1, 0), (256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 16), (259, 3, 1, 1),
        (262, 3, 1, 32803), (271, 2, 9, b"Mavikord\0"), (272, 2, 10, b"Test Raw1\0"), (273, 4, 1, None),
        (274, 3, 1, orientation), (277, 3, 1, 1), (278, 4, 1, height), (279, 4, 1, data_len), (284, 3, 1, 1),
        (33421, 3, 2, struct.pack("<HH", 2, 2)), (33422, 1, 4, bytes([0, 1, 1, 2])),
        (50706, 1, 4, bytes([1, 4, 0, 0])), (50707, 1, 4, bytes([1, 1, 0, 0])),
        (50708, 2, 18, b"Mavikord Test Raw\0"), (50710, 1, 3, bytes([0, 1, 2])), (50711, 3, 1, 1),
        (50714, 4, 1, 0), (50717, 4, 1, 65535),
        (50721, 10, 9, b"".join(srat(v) for v in XYZ_TO_CAM)),
        (50728, 5, 3, b"".join(rat(v) for v in NEUTRAL)), (50778, 3, 1, 21),
    ]
    ifd_size = 2 + 12 * len(entries) + 4
    extra_at = 8 + ifd_size
    extra = b""
    packed = []
    for tag, typ, count, value in entries:
        if isinstance(value, bytes) and len(value) > 4:
            if len(extra) % 2:
                extra += b"\0"
            packed.append((tag, typ, count, struct.pack("<I", extra_at + len(extra))))
            extra += value
        elif isinstance(value, bytes):
            packed.append((tag, typ, count, value.ljust(4, b"\0")))
        elif value is None:
            packed.append((tag, typ, count, None))
        elif typ == 3:
            packed.append((tag, typ, count, struct.pack("<HH", value, 0)))
        else:
            packed.append((tag, typ, count, struct.pack("<I", value)))
    if len(extra) % 2:
        extra += b"\0"
    strip_at = extra_at + len(extra)
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(packed)))
        for tag, typ, count, value in packed:
            f.write(struct.pack("<HHI", tag, typ, count) + (value if value is not None else struct.pack("<I", strip_at)))
        f.write(struct.pack("<I", 0) + extra)
        for y in range(height):
            f.write((top if y < height // 2 else bottom)[y % 2])


if __name__ == "__main__":
    args = sys.argv[1:]
    make(args[0], int(args[1]) if len(args) > 1 else 64, int(args[2]) if len(args) > 2 else 48,
         int(args[3]) if len(args) > 3 else 1, len(args) > 4 and args[4] == "spots")
