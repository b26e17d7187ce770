#!/usr/bin/env python3
"""Writes a tiny, valid DNG (an 8x8 RGB little-endian TIFF with the DNG version tags) with
nothing but the standard library, so tests have raw stills that exiftool reads and writes.

usage: make_dng.py OUT.dng [WIDTH HEIGHT]
"""
import struct
import sys


def make_dng(path, width=8, height=8):
    pixels = bytes((x * 32 + y * 7) % 256 for y in range(height) for x in range(width) for _ in range(3))
    model = b"Mavikord Test\0"
    bits = struct.pack("<HHH", 8, 8, 8)
    # (tag, type, count, value-or-bytes); type 3 SHORT, 4 LONG, 1 BYTE, 2 ASCII
    entries = [
        (254, 4, 1, 0),
        (256, 4, 1, width),
        (257, 4, 1, height),
        (258, 3, 3, bits),
        (259, 3, 1, 1),
        (262, 3, 1, 2),
        (273, 4, 1, None),  # strip offset, filled below
        (274, 3, 1, 1),
        (277, 3, 1, 3),
        (278, 4, 1, height),
        (279, 4, 1, len(pixels)),
        (284, 3, 1, 1),
        (50706, 1, 4, bytes([1, 4, 0, 0])),
        (50707, 1, 4, bytes([1, 1, 0, 0])),
        (50708, 2, len(model), model),
    ]
    ifd_offset = 8
    ifd_size = 2 + 12 * len(entries) + 4
    extra_at = ifd_offset + ifd_size
    extra = b""
    packed = []
    for tag, typ, count, value in entries:
        if isinstance(value, bytes) and len(value) > 4:
            if (extra_at + len(extra)) % 2:
                extra += b"\0"
            packed.append((tag, typ, count, struct.pack("<I", extra_at + len(extra))))
            extra += value
        elif isinstance(value, bytes):
            packed.append((tag, typ, count, value.ljust(4, b"\0")))
        else:
            packed.append((tag, typ, count, value))
    if (extra_at + len(extra)) % 2:
        extra += b"\0"
    strip_at = extra_at + len(extra)
    out = bytearray(b"II*\0" + struct.pack("<I", ifd_offset))
    out += struct.pack("<H", len(packed))
    for tag, typ, count, value in packed:
        if value is None:
            value = strip_at
        if isinstance(value, bytes):
            out += struct.pack("<HHI", tag, typ, count) + value
        elif typ == 3:
            out += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, typ, count, value)
    out += struct.pack("<I", 0)
    out += extra
    out += pixels
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 4):
        sys.exit(__doc__)
    w, h = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) == 4 else (8, 8)
    make_dng(sys.argv[1], w, h)
