#!/usr/bin/env python3
"""Writes a minimal MP4 whose only track is timed camera metadata ("camm" sample entry,
handler "meta"), one type-5 GPS sample per position given.

usage: make_camm_mp4.py OUT LAT,LON [LAT,LON ...]
"""
import struct
import sys


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", (version << 24) | flags) + payload)


MATRIX = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)


def camm_gps_sample(lat, lon, alt=0.0):
    # reserved, record type 5, then latitude, longitude, altitude as little-endian doubles
    return struct.pack("<HHddd", 0, 5, lat, lon, alt)


def mp4(positions):
    samples = [camm_gps_sample(lat, lon) for lat, lon in positions]
    n = len(samples)
    timescale = 1000
    delta = 1000
    ftyp = box(b"ftyp", b"isom" + struct.pack(">I", 0x200) + b"isommp41")
    data = b"".join(samples)
    mdat = box(b"mdat", data)
    data_offset = len(ftyp) + 8

    stsd_entry = box(b"camm", b"\0" * 6 + struct.pack(">H", 1))
    stbl = box(b"stbl",
               full_box(b"stsd", 0, 0, struct.pack(">I", 1) + stsd_entry)
               + full_box(b"stts", 0, 0, struct.pack(">III", 1, n, delta))
               + full_box(b"stsc", 0, 0, struct.pack(">IIII", 1, 1, n, 1))
               + full_box(b"stsz", 0, 0, struct.pack(">II", 0, n)
                          + b"".join(struct.pack(">I", len(s)) for s in samples))
               + full_box(b"stco", 0, 0, struct.pack(">II", 1, data_offset)))
    dinf = box(b"dinf", full_box(b"dref", 0, 0, struct.pack(">I", 1) + full_box(b"url ", 0, 1, b"")))
    minf = box(b"minf", full_box(b"nmhd", 0, 0, b"") + dinf + stbl)
    hdlr = full_box(b"hdlr", 0, 0, struct.pack(">I4s12x", 0, b"meta") + b"CameraMetadataMotionHandler\0")
    duration = n * delta
    mdhd = full_box(b"mdhd", 0, 0, struct.pack(">IIIIHH", 0, 0, timescale, duration, 0x55C4, 0))
    mdia = box(b"mdia", mdhd + hdlr + minf)
    tkhd = full_box(b"tkhd", 0, 3, struct.pack(">IIIII", 0, 0, 1, 0, duration) + b"\0" * 8
                    + struct.pack(">hhhH", 0, 0, 0, 0) + MATRIX + struct.pack(">II", 0, 0))
    trak = box(b"trak", tkhd + mdia)
    mvhd = full_box(b"mvhd", 0, 0, struct.pack(">IIIIIH", 0, 0, timescale, duration, 0x10000, 0x100)
                    + b"\0" * 10 + MATRIX + b"\0" * 24 + struct.pack(">I", 2))
    moov = box(b"moov", mvhd + trak)
    return ftyp + mdat + moov


def main():
    out = sys.argv[1]
    positions = [tuple(float(v) for v in arg.split(",")) for arg in sys.argv[2:]]
    with open(out, "wb") as f:
        f.write(mp4(positions))


if __name__ == "__main__":
    main()
