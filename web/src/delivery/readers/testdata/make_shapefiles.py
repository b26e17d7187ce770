#!/usr/bin/python3
"""Shapefiles for the reader's tests, made by the tools GIS people use, into OUT_DIR:

  <system>_areas, <system>_points        ogr2ogr from GeoJSON into each system (geo4326,
                                          utm32737, arc21037, lcc3034)
  bare32737                               the UTM points without their .prj
  odd                                     pyshp: a polygon with a hole, a null record, an
                                          anticlockwise-only ring, a point; names in cp1252
  polyz, polym                            pyshp: polygons with Z and with M values
  expected.json                           every vertex of the ogr2ogr files converted by cs2cs
                                          with the parameters their .prj states, as [lat, lon]

usage: make_shapefiles.py OUT_DIR
"""
import json
import os
import shutil
import subprocess
import sys

import shapefile  # python3-pyshp

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

# Around Laikipia and the coast, inside UTM zone 37 (33 to 42 E), a few degrees off its meridian.
def feature(name, fid, kind, coords):
    return {"type": "Feature", "properties": {"name": name, "id": fid}, "geometry": {"type": kind, "coordinates": coords}}


SOURCES = {
    "areas": [
        feature("Ol Pejeta", 7, "Polygon", [[[36.85, -0.05], [36.85, 0.05], [37.0, 0.05], [37.0, -0.05], [36.85, -0.05]]]),
        feature("Boni", 8, "Polygon", [[[41.0, -1.6], [41.3, -1.6], [41.3, -1.9], [41.0, -1.6]]]),
    ],
    "points": [
        feature("Tsavo gate", 9, "Point", [38.4715, -3.3612]),
        feature("Lamu", 10, "Point", [40.9020, -2.2717]),
    ],
}
SYSTEMS = {"geo4326": "EPSG:4326", "utm32737": "EPSG:32737", "arc21037": "EPSG:21037", "lcc3034": "EPSG:3034"}
for layer, features in SOURCES.items():
    src = os.path.join(out, layer + ".geojson")
    with open(src, "w") as f:
        json.dump({"type": "FeatureCollection", "features": features}, f)
    for name, srs in SYSTEMS.items():
        subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile", "-t_srs", srs, os.path.join(out, f"{name}_{layer}.shp"), src],
                       check=True)

for ext in ("shp", "shx", "dbf"):
    shutil.copy(os.path.join(out, "utm32737_points." + ext), os.path.join(out, "bare32737." + ext))

# The same parameters the reader takes from each .prj, handed to cs2cs.
TMERC = "+proj=tmerc +lat_0=0 +lon_0=39 +k=0.9996 +x_0=500000 +y_0=10000000"
CS2CS = {
    "geo4326": None,
    "utm32737": [TMERC, "+ellps=WGS84", "+towgs84=0,0,0"],
    "arc21037": [TMERC, "+a=6378249.145", "+rf=293.465", "+towgs84=-160,-6,-302"],
}
expected = {}
for name, params in CS2CS.items():
    for layer in SOURCES:
        reader = shapefile.Reader(os.path.join(out, f"{name}_{layer}"))
        records = []
        for shape in reader.shapes():
            pts = shape.points
            if params is None:
                records.append([[y, x] for x, y in pts])
                continue
            text = "".join(f"{x!r} {y!r}\n" for x, y in pts)
            argv = ["cs2cs", "-f", "%.12f"] + " ".join(params).split() + ["+to", "+proj=longlat", "+datum=WGS84"]
            res = subprocess.run(argv, input=text, capture_output=True, text=True, check=True)
            rows = [line.split() for line in res.stdout.strip().splitlines()]
            records.append([[float(r[1]), float(r[0])] for r in rows])
        expected[f"{name}_{layer}"] = records
with open(os.path.join(out, "expected.json"), "w") as f:
    json.dump(expected, f)

# Odd records: ring order as ESRI writes it (outer clockwise, holes anticlockwise).
outer_cw = [[36.0, -1.0], [36.2, -1.0], [36.2, -1.2], [36.0, -1.2], [36.0, -1.0]]
hole_ccw = [[36.05, -1.05], [36.05, -1.1], [36.1, -1.1], [36.1, -1.05], [36.05, -1.05]]
w = shapefile.Writer(os.path.join(out, "odd"), shapeType=shapefile.POLYGON, encoding="cp1252")
w.field("ID", "N", 5)
w.field("ESTATE_NAM", "C", 30)
w.poly([outer_cw, hole_ccw])
w.record(1, "Kâmbi Café")
w.null()
w.record(2, "Gone")
w.poly([outer_cw[::-1]])  # anticlockwise only: kept, since no ring runs clockwise
w.record(3, "")
w.close()
with open(os.path.join(out, "odd.cpg"), "w") as f:
    f.write("1252\r\n")

for name, kind in (("polyz", shapefile.POLYGONZ), ("polym", shapefile.POLYGONM)):
    w = shapefile.Writer(os.path.join(out, name), shapeType=kind)
    w.field("NAME", "C", 20)
    ring = [[x, y, 1500.0 + i % 4] for i, (x, y) in enumerate(outer_cw)]  # closed in z too
    if kind == shapefile.POLYGONZ:
        w.polyz([ring])
    else:
        w.polym([ring])
    w.record(name.upper())
    w.close()
