#!/usr/bin/env python3
"""Writes a GPX track: one point a minute from START (UTC, ISO 8601 with Z), the latitude and
longitude moving by DLAT and DLON a minute from LAT0, LON0.

usage: make_gpx.py OUT START POINTS LAT0 LON0 DLAT DLON
"""
import datetime
import sys


def main():
    out, start, points, lat0, lon0, dlat, dlon = sys.argv[1:]
    t0 = datetime.datetime.strptime(start, "%Y-%m-%dT%H:%M:%SZ")
    rows = []
    for k in range(int(points)):
        t = (t0 + datetime.timedelta(minutes=k)).strftime("%Y-%m-%dT%H:%M:%SZ")
        lat = float(lat0) + k * float(dlat)
        lon = float(lon0) + k * float(dlon)
        rows.append(f'   <trkpt lat="{lat:.7f}" lon="{lon:.7f}"><ele>500</ele><time>{t}</time></trkpt>')
    with open(out, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">\n'
                ' <trk><trkseg>\n' + "\n".join(rows) + '\n </trkseg></trk>\n</gpx>\n')


if __name__ == "__main__":
    main()
