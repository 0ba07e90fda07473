#!/usr/bin/python3
# Reference values for the image processing tests, from numpy, scipy, skimage, colorsys and
# Python's own printf formatting (none of them share code with ours).
# Run from this folder: ./make_processing_references.py  (writes processing.json and phase.u16)
import colorsys
import json

import numpy as np
from scipy import ndimage
from skimage.registration import phase_cross_correlation

rng = np.random.default_rng(20261214)
out = {}

# HSL both ways; colorsys names it HLS and orders (h, l, s).
hsl = []
for rgb in list(rng.uniform(0, 1, size=(40, 3))) + [[1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 0], [0.2, 0.2, 0.2]]:
    h, l, s = colorsys.rgb_to_hls(*rgb)
    hsl.append({"rgb": list(map(float, rgb)), "hsl": [h, s, l]})
out["hsl"] = hsl

# Percentiles at rank p (n + 1) / 100, interpolated: numpy's "weibull" method.
values = np.sort(rng.integers(0, 65536, size=1000))
out["percentile"] = {
    "values": values.tolist(),
    "cases": [[p, float(np.percentile(values, p, method="weibull"))] for p in [2.5, 5, 25, 50, 77.7, 90]],
}

# Histogram equalisation: cumulative counts scaled by maxval / N (single precision), rounded
# half away from zero (C's roundf, where numpy's round goes to even).
def equalised(img, maxval):
    hist = np.bincount(img.ravel(), minlength=maxval + 1)
    cdf = np.cumsum(hist).astype(np.float32)
    scaled = (cdf * np.float32(maxval / img.size)).astype(np.float64)
    lut = np.floor(scaled + 0.5).astype(np.int64)
    return lut[img]

eq8 = rng.integers(40, 120, size=(12, 16))  # 8-bit, narrow range
eq16 = (rng.normal(30000, 2000, size=(10, 9)).clip(0, 65535)).astype(np.int64)
out["equalize"] = [
    {"depth": 8, "width": 16, "height": 12, "pixels": eq8.ravel().tolist(), "expected": equalised(eq8, 255).ravel().tolist()},
    {"depth": 16, "width": 9, "height": 10, "pixels": eq16.ravel().tolist(), "expected": equalised(eq16, 65535).ravel().tolist()},
]

# Five-sample median written back in scan order: np.median over the cross, borders taking
# the centre value.
def recursive_median(img):
    a = img.astype(np.int64).copy()
    h, w = a.shape
    for y in range(h):
        for x in range(w):
            c = a[y, x]
            v = [c, a[y - 1, x] if y > 0 else c, a[y, x - 1] if x > 0 else c,
                 a[y + 1, x] if y < h - 1 else c, a[y, x + 1] if x < w - 1 else c]
            a[y, x] = int(np.median(v))
    return a

med = rng.integers(0, 256, size=(11, 13))
med[5, 6] = 255
out["median"] = {"width": 13, "height": 11, "pixels": med.ravel().tolist(), "expected": recursive_median(med).ravel().tolist()}

# Box means over a 2r x 2r window reaching r left/up and r - 1 right/down: scipy's
# uniform_filter of even size. Only windows that the borders do not cut are compared.
box = rng.integers(0, 65536, size=(20, 24))
boxes = []
for r in [1, 2, 3]:
    mean = ndimage.uniform_filter(box.astype(np.float64), size=2 * r, mode="constant")
    boxes.append({"radius": r, "mean": mean.ravel().tolist()})
out["box"] = {"width": 24, "height": 20, "depth": 16, "pixels": box.ravel().tolist(), "cases": boxes}

# Quarter turns: numpy.rot90 with k = -1 is clockwise.
turn = rng.integers(0, 256, size=(2, 3, 5))  # channels, rows, columns
out["rot90"] = {
    "channels": 2, "width": 5, "height": 3, "pixels": turn.ravel().tolist(),
    "clockwise": np.stack([np.rot90(p, k=-1) for p in turn]).ravel().tolist(),
    "counterclockwise": np.stack([np.rot90(p, k=1) for p in turn]).ravel().tolist(),
}

# Phase correlation: a random 16-bit scene and copies of it moved by sub-pixel amounts, both
# cyclically (Fourier shift, the case phase correlation answers exactly) and as windows cut
# from a larger moved scene (the real case, where content enters and leaves at the borders),
# with skimage's estimate of each displacement. The images go to phase.u16 (little-endian
# 16-bit samples, scene first, then each case in order).
PHASE = 96
field = ndimage.gaussian_filter(rng.normal(size=(3 * PHASE, 3 * PHASE)), 1.0)
field = (field - field.min()) / (field.max() - field.min())
def quantise(a):
    return np.clip(np.round(a * 60000 + 2000), 0, 65535).astype(np.uint16)
scene = field[PHASE:2 * PHASE, PHASE:2 * PHASE]
images = [quantise(scene)]
cases = []
for kind, sx, sy in [("cyclic", 5, 0), ("cyclic", -5, 0), ("cyclic", 2.3, -1.7), ("cyclic", -0.4, 3.6),
                     ("cyclic", 11.75, 7.25), ("cut", 3.3, -6.6), ("cut", -0.25, 0.5), ("cut", 7.6, 2.2)]:
    if kind == "cyclic":
        moved = np.fft.ifft2(ndimage.fourier_shift(np.fft.fft2(scene), (sy, sx))).real
    else:
        moved = ndimage.shift(field, (sy, sx), order=3)[PHASE:2 * PHASE, PHASE:2 * PHASE]
    est, _, _ = phase_cross_correlation(quantise(moved).astype(float), images[0].astype(float), upsample_factor=100)
    images.append(quantise(moved))
    cases.append({"kind": kind, "shift": [sx, sy], "skimage": [float(est[1]), float(est[0])]})
np.concatenate([i.ravel() for i in images]).astype("<u2").tofile("phase.u16")
out["phase"] = {"width": PHASE, "height": PHASE, "cases": cases}

# Notated numbers: the prefix rule written out here, the digits from Python's "%g"/"%.Nf".
def notated(v, units, precision, subunits):
    sep = "" if units == "" else " "
    a = abs(v)
    if subunits and a < 1e-6:
        v, suffix = v / 1e-9, sep + "n" + units
    elif subunits and a < 1e-3:
        v, suffix = v / 1e-6, sep + "\u00b5" + units
    elif subunits and a < 1:
        v, suffix = v / 1e-3, sep + "m" + units
    elif a < 1e3:
        suffix = " " + units
    elif a < (1e6 if units else 1e7):
        v, suffix = v / 1e3, sep + "k" + units
    elif a < (1e9 if units else 1e10):
        v, suffix = v / 1e6, sep + "M" + units
    elif a < 1e12:
        v, suffix = v / 1e9, sep + "G" + units
    elif a < 1e15:
        v, suffix = v / 1e12, sep + "T" + units
    else:
        v, suffix = v / 1e15, sep + "P" + units
    text = ("%g" % v) if precision < 0 else ("%.*f" % (precision, v))
    return text + suffix

notes = []
values = [0.0, 1e-9, 3.3e-7, 1e-6, 5e-4, 0.25, 0.999999, 1, 7.5, 999, 999.9999, 1000, 1234.5678, 99999.5, 999999.9,
          1e6, 5e6, 9999999, 1.371e8, 2.4e6, 1.7e9, 1234567890123, 4.2e15, 6.02e23, 1e300]
for v in values + [-x for x in values[1:]] + list(rng.uniform(-1e10, 1e10, 20)) + list(10 ** rng.uniform(-10, 16, 20)):
    for units in ["Hz", "", "sps"]:
        for precision in [-1, 0, 2, 4]:
            for sub in [True, False]:
                notes.append([float(v), units, precision, sub, notated(float(v), units, precision, sub)])
out["notated"] = notes

# Geostationary view to longitude and latitude by PROJ (gdaltransform, from gdal-bin), in
# projected metres: sweep about y (the default) and about x.
import subprocess
geos = []
for lon0, sweep in [(0, "y"), (-75, "x")]:
    points = [(0, 0), (3e6, 2e6), (-5e6, 1e6), (1e6, -5.2e6), (5.43e6, 0)]
    text = subprocess.run(["gdaltransform", "-s_srs", "+proj=geos +h=35786023 +ellps=WGS84 +lon_0=%g +sweep=%s" % (lon0, sweep),
                           "-t_srs", "+proj=longlat +datum=WGS84"], input="".join("%r %r\n" % p for p in points),
                          capture_output=True, text=True, check=True).stdout
    for p, line in zip(points, text.splitlines()):
        lon, lat = map(float, line.split()[:2])
        geos.append({"lon0": lon0, "sweep_x": sweep == "x", "xy": list(p), "lonlat": [lon, lat]})
out["geos"] = geos

with open("processing.json", "w") as f:
    json.dump(out, f, separators=(",", ":"))
