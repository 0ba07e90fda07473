#!/usr/bin/python3
# Reference values for the image tests, computed with numpy, scipy and PIL (none of them
# share code with ours). Run from this folder: ./make_image_references.py
# Writes bilinear.json, histogram.json, tps.json and text.json.
import json

import numpy as np
from scipy.interpolate import RBFInterpolator, interp1d
from scipy.ndimage import map_coordinates
from PIL import Image, ImageDraw, ImageFont

rng = np.random.default_rng(20261214)


def bilinear_case(depth, w, h, out_w, out_h):
    top = (1 << depth) - 1
    img = rng.integers(0, top + 1, size=(h, w)).astype(np.float64)
    # Sample positions inside the last row and column, so all four neighbours exist;
    # a few land exactly on the grid.
    xs = np.concatenate([rng.uniform(0, w - 1, 200), [0.0, 3.0, w - 2.0]])
    ys = np.concatenate([rng.uniform(0, h - 1, 200), [0.0, 2.0, h - 2.0]])
    samples = map_coordinates(img, [ys, xs], order=1)
    # Resizing samples the source at x * (w - 1) / out_w, y * (h - 1) / out_h.
    gx = np.arange(out_w) * (w - 1) / out_w
    gy = np.arange(out_h) * (h - 1) / out_h
    yy, xx = np.meshgrid(gy, gx, indexing="ij")
    resized = map_coordinates(img, [yy.ravel(), xx.ravel()], order=1)
    return {
        "depth": depth, "width": w, "height": h,
        "pixels": img.astype(int).ravel().tolist(),
        "samples": [[float(x), float(y), float(v)] for x, y, v in zip(xs, ys, samples)],
        "resize_width": out_w, "resize_height": out_h,
        "resized": [float(v) for v in resized],
    }


def histogram_case():
    levels = 64
    source = rng.integers(0, levels, 3000)
    reference = np.clip(rng.normal(40, 9, 3000).astype(int), 0, levels - 1)
    hs = np.bincount(source, minlength=levels)
    hr = np.bincount(reference, minlength=levels)
    cs, cr = np.cumsum(hs), np.cumsum(hr)
    # For each source level, the first reference level whose cumulative count reaches it.
    table = np.minimum(np.searchsorted(cr, cs, side="left"), levels - 1)
    idx = np.arange(levels)
    table = np.where((table == 0) & (idx != 0), idx, table)
    table[0] = 0
    return {
        "levels": levels,
        "source": source.tolist(), "reference": reference.tolist(),
        "source_histogram": hs.tolist(), "reference_histogram": hr.tolist(),
        "source_cumulative": cs.tolist(), "reference_cumulative": cr.tolist(),
        "match_table": table.tolist(),
    }


def tps_cases():
    cases = []
    # Scattered points, two values each: the thin-plate spline with an affine part.
    pts = rng.uniform(-50, 150, size=(12, 2))
    vals = np.stack([np.sin(pts[:, 0] / 40) * 30 + pts[:, 1], pts[:, 0] * 0.5 - pts[:, 1] ** 2 / 100], axis=1)
    ev = np.concatenate([rng.uniform(-80, 180, size=(40, 2)), pts[:3]])
    ref = RBFInterpolator(pts, vals, kernel="thin_plate_spline", degree=1)(ev)
    cases.append({"name": "scattered", "points": pts.tolist(), "values": vals.tolist(),
                  "eval": ev.tolist(), "expected": ref.tolist()})

    # Image-sized coordinates, as channel alignment and warping use them.
    pts = np.stack([rng.uniform(0, 2048, 30), rng.uniform(0, 1500, 30)], axis=1)
    vals = pts + rng.normal(0, 3, size=pts.shape)
    ev = np.stack([rng.uniform(0, 2048, 40), rng.uniform(0, 1500, 40)], axis=1)
    ref = RBFInterpolator(pts, vals, kernel="thin_plate_spline", degree=1)(ev)
    cases.append({"name": "image grid", "points": pts.tolist(), "values": vals.tolist(),
                  "eval": ev.tolist(), "expected": ref.tolist()})

    # Points on a line: scipy's fit is singular there, so the reference is linear
    # interpolation (extended at both ends) of the positions along the principal axis.
    for name, slope in (("collinear slope -1", -1.0), ("collinear slope 2", 2.0)):
        t = np.array([0.0, 7.0, 3.0, 12.0, 20.0])
        pts = np.stack([t, 5 + slope * t], axis=1)
        vals = np.array([[1.0], [8.0], [-2.0], [4.0], [10.0]])
        centre = pts.mean(axis=0)
        axis = np.linalg.svd(pts - centre)[2][0]
        pos = (pts - centre) @ axis
        ev = np.array([[1.5, 5 + slope * 1.5], [10.0, 5 + slope * 10.0], [-4.0, 5 - slope * 4.0],
                       [25.0, 5 + slope * 25.0], [6.0, 9.0]])
        line = interp1d(pos, vals[:, 0], fill_value="extrapolate")
        ref = line((ev - centre) @ axis)
        try:
            RBFInterpolator(pts, vals, kernel="thin_plate_spline", degree=1)
            singular = False
        except np.linalg.LinAlgError:
            singular = True
        cases.append({"name": name, "points": pts.tolist(), "values": vals.tolist(),
                      "eval": ev.tolist(), "expected": [[v] for v in ref.tolist()],
                      "scipy_singular": singular})

    # A duplicated control point makes the system singular for scipy as for us.
    pts = np.array([[0.0, 0.0], [10.0, 0.0], [0.0, 10.0], [10.0, 0.0], [7.0, 9.0]])
    vals = np.array([[1.0], [2.0], [3.0], [2.0], [5.0]])
    try:
        RBFInterpolator(pts, vals, kernel="thin_plate_spline", degree=1)
        singular = False
    except np.linalg.LinAlgError:
        singular = True
    cases.append({"name": "duplicated point", "points": pts.tolist(), "values": vals.tolist(),
                  "eval": [], "expected": [], "scipy_singular": singular})
    return cases


def text_cases():
    # Our size is the pixel height ascent - descent; PIL's is the em size. DejaVu Sans has
    # 2048 units per em and ascent - descent = 2384 units, so our size 149 and PIL's 128
    # share the scale 1/16. Glyph tops sit font bbox yMax * scale below y: int(2524/16) = 157.
    font_path = "../../../resources/fonts/font.ttf"
    font = ImageFont.truetype(font_path, 128)
    scale = 1 / 16
    top = int(2524 * scale)
    line_height = int((1901 + 483 + 0) * scale)
    cases = []
    for text, x, y, w, h in (("Ag", 5, 3, 260, 220), ("T\ny", 11, 0, 200, 380), ("é", 2, 9, 120, 200)):
        img = Image.new("L", (w, h), 0)
        draw = ImageDraw.Draw(img)
        for n, line in enumerate(text.split("\n")):
            draw.text((x, y + top + n * line_height), line, fill=255, font=font, anchor="ls")
        l, t, r, b = img.getbbox()
        cases.append({"text": text, "x": x, "y": y, "size": 149, "width": w, "height": h,
                      "bbox": [l, t, r, b]})
    return cases


with open("bilinear.json", "w") as f:
    json.dump([bilinear_case(8, 23, 17, 41, 29), bilinear_case(16, 19, 13, 11, 31)], f)
with open("histogram.json", "w") as f:
    json.dump(histogram_case(), f)
with open("tps.json", "w") as f:
    json.dump(tps_cases(), f)
with open("text.json", "w") as f:
    json.dump(text_cases(), f, indent=1)
