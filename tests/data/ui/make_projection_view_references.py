#!/usr/bin/python3
# Where the projection view must place things: landmarks of two synthetic equirectangular
# images, a few vertices of a vector layer and of the latitude/longitude grid, projected by
# pyproj onto an equirectangular and a stereographic target, as target pixel positions.
# Run from this folder: ./make_projection_view_references.py   (writes projection_view.json)
import json

import pyproj

# Two layers at 0.1 degree per pixel; "first" is the first layer of the tree (drawn on top).
SOURCES = {
    "first": {"lon0": 0.0, "lat0": 60.0, "width": 200, "height": 150, "background": [100, 100, 100], "mark": [255, 255, 0]},
    "second": {"lon0": 15.0, "lat0": 50.0, "width": 200, "height": 150, "background": [60, 60, 160], "mark": [0, 255, 255]},
}
STEP = 0.1
MARKS = {
    "first": [(23, 17), (151, 36), (87, 121), (176, 128), (44, 83)],
    "second": [(31, 22), (163, 41), (95, 133), (12, 117), (128, 77)],
}
LINE = [(2.5, 47.5), (12.5, 52.5), (27.5, 41.5), (33.5, 37.5)]  # lon, lat
GRID_POINTS = [(10.0, 42.5), (20.0, 55.5), (30.0, 38.5), (5.5, 40.0), (24.5, 50.0)]  # on meridians 10/20/30, parallels 40/50

TARGETS = {
    "equirec": {"cfg": {"type": "equirec", "tl_lon": -5.0, "tl_lat": 65.0, "br_lon": 40.0, "br_lat": 30.0, "width": 900, "height": 700},
                "proj": "+proj=longlat +ellps=WGS84"},
    "stereo": {"cfg": {"type": "stereo", "center_lon": 17.0, "center_lat": 48.0, "scale": 3600.0, "width": 1024, "height": 1024},
               "proj": "+proj=stere +lat_0=48 +lon_0=17 +k=1 +x_0=0 +y_0=0 +ellps=WGS84 +units=m"},
}


def to_pixel(name, lon, lat):
    t = TARGETS[name]
    c = t["cfg"]
    if name == "equirec":
        sx = (c["br_lon"] - c["tl_lon"]) / c["width"]
        sy = (c["br_lat"] - c["tl_lat"]) / c["height"]
        return (lon - c["tl_lon"]) / sx, (lat - c["tl_lat"]) / sy
    tr = pyproj.Transformer.from_crs(pyproj.CRS("+proj=longlat +ellps=WGS84"), pyproj.CRS(t["proj"]), always_xy=True)
    x, y = tr.transform(lon, lat)
    return x / c["scale"] + c["width"] / 2, c["height"] / 2 - y / c["scale"]


out = {"sources": {}, "targets": {}}
for name, s in SOURCES.items():
    s = dict(s)
    s["proj_cfg"] = {"type": "equirec", "offset_x": s["lon0"], "offset_y": s["lat0"], "scalar_x": STEP, "scalar_y": -STEP,
                     "width": s["width"], "height": s["height"]}
    s["marks"] = [{"x": x, "y": y, "lon": s["lon0"] + x * STEP, "lat": s["lat0"] - y * STEP} for x, y in MARKS[name]]
    out["sources"][name] = s
out["line"] = [{"lon": lon, "lat": lat} for lon, lat in LINE]
out["grid_points"] = [{"lon": lon, "lat": lat} for lon, lat in GRID_POINTS]
for name, t in TARGETS.items():
    res = {"cfg": t["cfg"], "marks": {}, "line": [], "grid": []}
    for sname, s in out["sources"].items():
        res["marks"][sname] = [to_pixel(name, m["lon"], m["lat"]) for m in s["marks"]]
    res["line"] = [to_pixel(name, p["lon"], p["lat"]) for p in out["line"]]
    res["grid"] = [to_pixel(name, p["lon"], p["lat"]) for p in out["grid_points"]]
    out["targets"][name] = res

with open("projection_view.json", "w") as f:
    json.dump(out, f, indent=1)
print("written")
