#!/usr/bin/env python3
"""Copies the projection reference vectors the tests use into this folder, trimmed.

The vectors were made with PROJ 9.1, GDAL 3.6, libgeotiff 1.7, shapelib 1.5 and hamlib 4.5
(see the README of the source folder for how). Usage:
    copy_vectors.py <vectors>/projection
Projection tables keep every hand-picked row (poles, antimeridian, limb, horizon,
failures) and the first RANDOM_ROWS random ones; the tile table keeps a few zoom levels.
"""
import csv
import json
import os
import shutil
import sys

RANDOM_ROWS = 10
TILE_ZOOMS = {"0", "1", "5", "10", "15", "18"}

src = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))


def trim_csv(source, target, keep):
    with open(source, newline="") as f:
        rows = list(csv.reader(f))
    with open(target, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(rows[0])
        header = rows[0]
        kept_random = 0
        for row in rows[1:]:
            record = dict(zip(header, row))
            if keep(record, kept_random):
                if record.get("note", "").startswith("random"):
                    kept_random += 1
                w.writerow(row)


os.makedirs(os.path.join(here, "proj"), exist_ok=True)
manifest = json.load(open(os.path.join(src, "proj", "projections.json")))
configs = []
for c in manifest["configs"]:
    name = os.path.basename(c["file"])
    trim_csv(os.path.join(src, "proj", name), os.path.join(here, "proj", name),
             lambda r, n: not r["note"].startswith("random") or n < RANDOM_ROWS)
    configs.append({k: c[k] for k in ("file", "name", "projection_type", "proj_string", "projection_cfg", "record_k0_set_by_hand")})
json.dump({"proj_version": manifest["proj_version"], "configs": configs},
          open(os.path.join(here, "proj", "projections.json"), "w"), indent=1)

os.makedirs(os.path.join(here, "geotiff"), exist_ok=True)
for f in sorted(os.listdir(os.path.join(src, "geotiff"))):
    if f.endswith(".tif") or f.endswith(".tags.json"):
        shutil.copy(os.path.join(src, "geotiff", f), os.path.join(here, "geotiff", f))

os.makedirs(os.path.join(here, "shapefile"), exist_ok=True)
for f in sorted(os.listdir(os.path.join(src, "shapefile"))):
    if f.endswith((".shp", ".dbf", ".shp.expected.json", ".dbf.expected.json")):
        shutil.copy(os.path.join(src, "shapefile", f), os.path.join(here, "shapefile", f))

os.makedirs(os.path.join(here, "maidenhead"), exist_ok=True)
shutil.copy(os.path.join(src, "maidenhead", "maidenhead_hamlib.csv"), os.path.join(here, "maidenhead"))
trim_csv(os.path.join(src, "maidenhead", "slippy_tiles.csv"), os.path.join(here, "maidenhead", "slippy_tiles.csv"),
         lambda r, n: r["zoom"] in TILE_ZOOMS)

# Thin-plate splines and warping: GCP sets, gdaltransform -tps both ways, the source image,
# gdalwarp -tps bilinear results and the footprints the warper must draw.
os.makedirs(os.path.join(here, "tps"), exist_ok=True)
for f in sorted(os.listdir(os.path.join(src, "tps"))):
    if f.endswith(".csv") or f in ("swath_src.png", "tps_sets.json") or f.endswith("_bilinear.png") or f.startswith("warper_footprint_"):
        shutil.copy(os.path.join(src, "tps", f), os.path.join(here, "tps", f))
