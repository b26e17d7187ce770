#!/usr/bin/env python3
"""Writes small, valid DNG files with nothing but the standard library, so tests have camera
raws that exiftool, LibRaw and ffmpeg read.

usage:
  make_dng.py OUT.dng [WIDTH HEIGHT]
      an 8x8 (or WIDTH x HEIGHT) 8-bit RGB picture with the DNG version tags
  make_dng.py OUT.dng --cfa [--size WxH] [--orientation N] [--make TEXT] [--model TEXT]
              [--preview JPEG[:BYTES]]...
      a 16-bit RGGB colour filter array in IFD0 (DNGVersion, ColorMatrix1, AsShotNeutral,
      Make, Model, Orientation) and one SubIFD per --preview holding that JPEG file
      (Compression 7), padded with COM segments after its SOI to exactly BYTES bytes when
      given. exiftool names them SubIFD:PreviewImage, SubIFD1:PreviewImage, ...
"""
import argparse
import struct
import sys

BYTE, ASCII, SHORT, LONG, RATIONAL, SRATIONAL = 1, 2, 3, 4, 5, 10
_SIZES = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, SRATIONAL: 8}


def _pack_values(typ, values):
    if typ in (BYTE, ASCII):
        return bytes(values)
    if typ == SHORT:
        return struct.pack("<%dH" % len(values), *values)
    if typ == LONG:
        return struct.pack("<%dI" % len(values), *values)
    if typ == RATIONAL:
        return b"".join(struct.pack("<II", n, d) for n, d in values)
    if typ == SRATIONAL:
        return b"".join(struct.pack("<ii", n, d) for n, d in values)
    raise ValueError(typ)


class Tiff:
    """A little-endian TIFF laid out in one pass: IFDs first, then their out-of-line values,
    then the data blocks. Offsets to data blocks and child IFDs are filled in at the end."""

    def __init__(self):
        self.ifds = []  # list of lists of [tag, type, values]; a value may be ("data", i) or ("ifd", i)
        self.blocks = []

    def add_block(self, data):
        self.blocks.append(bytes(data))
        return ("data", len(self.blocks) - 1)

    def add_ifd(self, entries):
        self.ifds.append(sorted(entries, key=lambda e: e[0]))
        return ("ifd", len(self.ifds) - 1)

    def build(self):
        # Sizes first, so every offset is known before anything is written.
        pos = 8
        ifd_at = []
        for entries in self.ifds:
            ifd_at.append(pos)
            pos += 2 + 12 * len(entries) + 4
        extra_at = pos
        # Out-of-line values have fixed sizes, so lay them out with placeholder offsets.
        def count_of(values):
            return len(values)
        extras = []
        for entries in self.ifds:
            for tag, typ, values in entries:
                size = _SIZES[typ] * count_of(values)
                if size > 4:
                    extras.append(size)
        pos = extra_at + sum(s + (s & 1) for s in extras)
        block_at = []
        for b in self.blocks:
            block_at.append(pos)
            pos += len(b) + (len(b) & 1)

        def resolve(values):
            out = []
            for v in values:
                if isinstance(v, tuple) and len(v) == 2 and v[0] == "data":
                    out.append(block_at[v[1]])
                elif isinstance(v, tuple) and len(v) == 2 and v[0] == "ifd":
                    out.append(ifd_at[v[1]])
                else:
                    out.append(v)
            return out

        head = bytearray(b"II*\0" + struct.pack("<I", ifd_at[0]))
        extra = bytearray()
        for entries in self.ifds:
            head += struct.pack("<H", len(entries))
            for tag, typ, values in entries:
                raw = _pack_values(typ, resolve(values))
                if len(raw) <= 4:
                    head += struct.pack("<HHI", tag, typ, len(values)) + raw.ljust(4, b"\0")
                else:
                    head += struct.pack("<HHII", tag, typ, len(values), extra_at + len(extra))
                    extra += raw
                    if len(raw) & 1:
                        extra += b"\0"
            head += struct.pack("<I", 0)  # IFD0 has no next IFD; SubIFDs hang off tag 330
        out = head + extra
        for b in self.blocks:
            out += b
            if len(b) & 1:
                out += b"\0"
        return bytes(out)


def _ascii(text):
    return list(text.encode() + b"\0")


def make_dng(path, width=8, height=8):
    """The 8-bit RGB picture other tests have always used."""
    pixels = bytes((x * 32 + y * 7) % 256 for y in range(height) for x in range(width) for _ in range(3))
    t = Tiff()
    strip = t.add_block(pixels)
    t.add_ifd([
        [254, LONG, [0]], [256, LONG, [width]], [257, LONG, [height]], [258, SHORT, [8, 8, 8]],
        [259, SHORT, [1]], [262, SHORT, [2]], [273, LONG, [strip]], [274, SHORT, [1]],
        [277, SHORT, [3]], [278, LONG, [height]], [279, LONG, [len(pixels)]], [284, SHORT, [1]],
        [50706, BYTE, [1, 4, 0, 0]], [50707, BYTE, [1, 1, 0, 0]], [50708, ASCII, _ascii("Mavikord Test")],
    ])
    with open(path, "wb") as f:
        f.write(t.build())


def pad_jpeg(data, size):
    """The JPEG with COM segments after its SOI so that it is exactly `size` bytes long."""
    if size is None or size == len(data):
        return data
    pad = size - len(data)
    if not data.startswith(b"\xff\xd8") or pad < 4:
        raise SystemExit("make_dng.py: can't pad a %d-byte JPEG to %d bytes" % (len(data), size))
    segments = bytearray()
    while pad:
        # One COM is at most 65535 bytes of length field; never leave a remainder below 4.
        take = min(pad, 65537)
        if 0 < pad - take < 4:
            take = pad - 4
        segments += b"\xff\xfe" + struct.pack(">H", take - 2) + b"\0" * (take - 4)
        pad -= take
    return data[:2] + bytes(segments) + data[2:]


def jpeg_size(data):
    """Width and height from the JPEG's first SOF marker."""
    i = 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    raise SystemExit("make_dng.py: no frame header in a preview JPEG")


def make_cfa_dng(path, width, height, orientation, make, model, previews):
    # A gentle gradient so a developer has something to show; 16-bit little-endian samples.
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += struct.pack("<H", (x * 4096 // max(1, width) + y * 2048 // max(1, height) + 1024) & 0xFFFF)
        rows.append(bytes(row))
    pixels = b"".join(rows)
    t = Tiff()
    strip = t.add_block(pixels)
    subifds = []
    for data in previews:
        w, h = jpeg_size(data)
        block = t.add_block(data)
        subifds.append(t.add_ifd([
            [254, LONG, [1]], [256, LONG, [w]], [257, LONG, [h]], [258, SHORT, [8, 8, 8]],
            [259, SHORT, [7]], [262, SHORT, [6]], [273, LONG, [block]], [277, SHORT, [3]],
            [278, LONG, [h]], [279, LONG, [len(data)]], [284, SHORT, [1]],
        ]))
    ifd0 = [
        [254, LONG, [0]], [256, LONG, [width]], [257, LONG, [height]], [258, SHORT, [16]],
        [259, SHORT, [1]], [262, SHORT, [32803]], [271, ASCII, _ascii(make)], [272, ASCII, _ascii(model)],
        [273, LONG, [strip]], [274, SHORT, [orientation]], [277, SHORT, [1]], [278, LONG, [height]],
        [279, LONG, [len(pixels)]], [284, SHORT, [1]],
        [33421, SHORT, [2, 2]], [33422, BYTE, [0, 1, 1, 2]],
        [50706, BYTE, [1, 4, 0, 0]], [50707, BYTE, [1, 1, 0, 0]], [50708, ASCII, _ascii(make + " " + model)],
        [50717, LONG, [65535]],
        [50721, SRATIONAL, [(8000, 10000), (-2000, 10000), (-1000, 10000), (-4000, 10000), (12000, 10000),
                            (2000, 10000), (-500, 10000), (1500, 10000), (6000, 10000)]],
        [50728, RATIONAL, [(5000, 10000), (10000, 10000), (7000, 10000)]],
        [50778, SHORT, [21]],
    ]
    if subifds:
        ifd0.append([330, LONG, subifds])
    # IFD0 must be the first directory written, so its children are added after it.
    t.ifds.insert(0, sorted(ifd0, key=lambda e: e[0]))
    # The child IFD references were numbered before IFD0 was put in front: shift them by one.
    for entry in t.ifds[0]:
        if entry[0] == 330:
            entry[2] = [("ifd", i + 1) for (_, i) in entry[2]]
    with open(path, "wb") as f:
        f.write(t.build())


def main(argv):
    if len(argv) in (2, 4) and not any(a.startswith("--") for a in argv[1:]):
        w, h = (int(argv[2]), int(argv[3])) if len(argv) == 4 else (8, 8)
        make_dng(argv[1], w, h)
        return
    p = argparse.ArgumentParser(usage=__doc__)
    p.add_argument("out")
    p.add_argument("--cfa", action="store_true", required=True)
    p.add_argument("--size", default="16x16")
    p.add_argument("--orientation", type=int, default=1)
    p.add_argument("--make", default="Mavikord")
    p.add_argument("--model", default="Test CFA")
    p.add_argument("--preview", action="append", default=[])
    a = p.parse_args(argv[1:])
    w, h = (int(v) for v in a.size.lower().split("x"))
    previews = []
    for spec in a.preview:
        file, _, size = spec.rpartition(":") if ":" in spec else (spec, "", "")
        with open(file, "rb") as f:
            data = f.read()
        previews.append(pad_jpeg(data, int(size) if size else None))
    make_cfa_dng(a.out, w, h, a.orientation, a.make, a.model, previews)


if __name__ == "__main__":
    main(sys.argv)
