#!/usr/bin/python3
# Expected results of the image handler's filters (applied by id with JSON parameters) on
# small fixture images, from numpy, scipy, colorsys and pyproj. Each case names a filter,
# its parameters and the fixture, and gives either the expected samples (planar: channel
# after channel, rows from the top) or the error the parameters must raise.
#
# The operations are written here from what each filter is meant to do, sample by sample,
# with the same number types (single precision where the filter works in it), so the
# comparisons are exact except where noted by "tolerance".
# Run from this folder: ./make_filter_references.py   (writes filters.json)
import colorsys
import json

import numpy as np
import pyproj
from scipy import ndimage

rng = np.random.default_rng(45)
f32 = np.float32
INT_MAX = 2**31 - 1

W, H = 24, 16
yy, xx = np.mgrid[0:H, 0:W]
rgb = np.stack([
    40 + 150 * xx / W + rng.normal(0, 12, (H, W)),
    30 + 160 * yy / H + rng.normal(0, 12, (H, W)),
    200 - 120 * (xx + yy) / (W + H) + rng.normal(0, 12, (H, W)),
]).clip(0, 255).astype(np.int64)
rgb[:, 3, 5] = 255
rgb[:, 9, 17] = 0
rgb[0, 12, 2], rgb[1, 12, 2], rgb[2, 12, 2] = 230, 20, 30  # a red pixel
grey = (60 + 100 * ndimage.gaussian_filter(rng.uniform(size=(H, W)), 2) + rng.normal(0, 8, (H, W))).clip(1, 254).astype(np.int64)
for y, x in [(2, 3), (7, 11), (13, 20), (8, 8)]:
    grey[y, x] = 0
for y, x in [(4, 15), (11, 5), (12, 6)]:
    grey[y, x] = 255

# A geostationary full-disk view, 32 x 32 pixels of 350 km.
GEOS = {"type": "geos", "lon0": 0.0, "altitude": 35786023.0, "sweep_x": False,
        "offset_x": -5.6e6, "offset_y": 5.6e6, "scalar_x": 350000.0, "scalar_y": -350000.0}
GW = GH = 32
disk = np.stack([np.full((GH, GW), 180), np.full((GH, GW), 120), np.full((GH, GW), 60)]).astype(np.int64)
disk[:, ::5, :] = 30

fixtures = {
    "rgb": {"width": W, "height": H, "channels": 3, "pixels": rgb.ravel().tolist()},
    "grey": {"width": W, "height": H, "channels": 1, "pixels": grey.ravel().tolist()},
    "geos": {"width": GW, "height": GH, "channels": 3, "pixels": disk.ravel().tolist(), "proj_cfg": GEOS},
}
MAXVAL = 255


def planes(img):
    return img.reshape(-1, H, W) if img.ndim == 3 else img


# --- the operations --------------------------------------------------------------------

def equalise_samples(values):
    hist = np.bincount(values.ravel(), minlength=MAXVAL + 1)
    cdf = np.cumsum(hist).astype(f32)
    f = f32(MAXVAL) / f32(values.size)
    lut = np.floor((cdf * f).astype(np.float64) + 0.5).astype(np.int64)  # round half away
    return lut[values]


def equalize(img, per_channel):
    if not per_channel:
        return equalise_samples(img)
    return np.stack([equalise_samples(p) for p in img])


def normalize(img):
    lo, hi = img.min(), img.max()
    f = f32(MAXVAL) / f32(hi - lo)
    return np.clip((f32(1) * (img - lo).astype(f32) * f).astype(np.int64), 0, MAXVAL)


def percentile(sorted_values, percent):
    n = len(sorted_values)
    k = f32(f32(percent) * f32(n + 1)) / f32(100)
    if k <= 1:
        return int(sorted_values[0])
    if k >= n - 1:
        return int(sorted_values[-1])
    i = int(k)
    return int(f32(k - f32(i)) * f32(sorted_values[i] - sorted_values[i - 1]) + f32(sorted_values[i - 1]))


def white_balance(img, percent=0.05):
    out = img.copy()
    for c in range(img.shape[0]):
        s = np.sort(img[c].ravel())
        lo, hi = percentile(s, percent), percentile(s, 100 - percent)
        if lo == hi:
            continue
        v = np.trunc((img[c] - lo).astype(f32) * f32(MAXVAL) / f32(hi - lo)).astype(np.int64)
        out[c] = np.clip(v, 0, MAXVAL)
    return out


def median_plane(a):
    a = a.copy()
    h, w = a.shape
    for y in range(h):
        for x in range(w):
            c = a[y, x]
            v = [c, a[y - 1, x] if y > 0 else c, a[y, x - 1] if x > 0 else c,
                 a[y + 1, x] if y < h - 1 else c, a[y, x + 1] if x < w - 1 else c]
            a[y, x] = int(np.median(v))
    return a


def kuwahara_plane(a):
    h, w = a.shape
    out = np.zeros_like(a)
    s = lambda px, py: f32(a[py % h, px % w])
    for y in range(h):
        for x in range(w):
            quads = [[s(x - 1, y - 1), s(x, y - 1), s(x - 1, y), s(x, y)],
                     [s(x, y - 1), s(x + 1, y - 1), s(x, y), s(x + 1, y)],
                     [s(x, y), s(x + 1, y), s(x, y + 1), s(x + 1, y + 1)],
                     [s(x - 1, y), s(x, y), s(x - 1, y + 1), s(x, y + 1)]]
            best = None
            for q in quads:
                mean = f32(f32(f32(f32(q[0] + q[1]) + q[2]) + q[3]) * f32(0.25))
                spread = f32(sum(float(v - mean) ** 2 for v in q)) / f32(3)
                if best is None or spread < best:
                    best, out[y, x] = spread, int(mean)
    return out


def brightness_contrast(img, brightness, contrast):
    slope = np.tan(f32(0.7853982) * f32(f32(contrast) + f32(1)))
    top = f32(MAXVAL - 1)
    b = f32(brightness) * f32(0.5)
    v = (img.astype(f32) / top).astype(np.float64)
    v = (v * (1.0 + float(b)) if b < 0 else v + (1.0 - v) * float(b)).astype(f32).astype(np.float64)
    out = ((v - 0.5) * float(slope) + 0.5).astype(f32) * top
    return np.clip(out, 0, top).astype(np.int64)


def hue_saturation(img, hs):
    top = f32(MAXVAL - 1)
    a = float(f32(hs["overlap"] / 100.0 * 0.5))
    hue, sat, light = hs["hue"], hs["saturation"], hs["lightness"]
    wrap = lambda v: v + 1 if v < 0 else (v - 1 if v > 1 else v)
    map_sat = lambda r, s: min(1.0, max(0.0, (sat[0] + sat[r] + 1) * s))

    def map_light(r, l):
        o = light[0] + light[r]
        return l * (o + 1) if o < 0 else l + o * (1 - l)

    out = img.copy()
    for y in range(H):
        for x in range(W):
            r, g, b = (float(f32(img[c, y, x]) / top) for c in range(3))
            h, l, s = colorsys.rgb_to_hls(r, g, b)
            if s == 0:
                h = -1.0  # grey: no hue
            t6 = 6 * h
            borders = [0.5, 1.5, 2.5, 3.5, 4.5, 5.5]
            k = next((i for i, bd in enumerate(borders) if t6 < bd + a), None)
            rng_, border = (k + 1, borders[k]) if k is not None else (1, 0)
            if k is not None and a > 0 and t6 > border - a:
                nxt = 1 if rng_ == 6 else rng_ + 1
                wgt = f32((t6 - border + a) / (2 * a))
                pw = float(f32(1) - wgt)
                wgt = float(wgt)
                nh = wrap((hue[0] + pw * hue[rng_] + wgt * hue[nxt]) * 0.5 + h)
                ns = map_sat(rng_, s) * pw + map_sat(nxt, s) * wgt
                nl = map_light(rng_, l) * pw + map_light(nxt, l) * wgt
            else:
                nh, ns, nl = wrap((hue[0] + hue[rng_]) * 0.5 + h), map_sat(rng_, s), map_light(rng_, l)
            rgb_out = colorsys.hls_to_rgb(nh % 1.0 if ns > 0 else 0, nl, ns)
            for c in range(3):
                scaled = rgb_out[c] * float(top)
                out[c, y, x] = 0 if scaled <= 0 else (MAXVAL if scaled >= MAXVAL else int(scaled))
    return out


def adaptive_despeckle(a, filter_type, radius, black, white):
    # On an 8-bit grey image the luminance is the sample itself, so the median class fixes
    # the result although the filter picks a random pixel of that class.
    src = a.copy()
    work = a.copy()
    out = a.copy()
    luma = (src.astype(np.float64) / 255 * 255).astype(np.int64) & 0xFF
    h, w = a.shape
    max_r = max(0, radius)
    r = max_r
    for y in range(h):
        for x in range(w):
            x0, x1, y0, y1 = max(0, x - r), min(w - 1, x + r), max(0, y - r), min(h - 1, y + r)
            win = luma[y0:y1 + 1, x0:x1 + 1].ravel()
            dark = int(np.sum(win <= black))
            bright = int(np.sum((win > black) & (win >= white))) + int(np.sum((win <= black) & (win >= white)))
            cand = np.sort(win[(win > black) & (win < white)])
            value = work[y, x]
            if cand.size:
                median_class = int(cand[(cand.size + 1) // 2 - 1])
                value = median_class
                if filter_type == 1:
                    work[y, x] = value
                    luma[y, x] = value
            out[y, x] = value
            if filter_type == 0:
                if dark < r and bright < r:
                    if r > 1:
                        r -= 1
                elif r < max_r:
                    r += 1
    return out


def mean_filter_plane(a, radius, mode):
    h, w = a.shape
    radius = max(radius, 1)
    out = np.zeros_like(a)
    top = float(MAXVAL)
    for y in range(h):
        for x in range(w):
            win = a[max(0, y - radius):min(h, y + radius), max(0, x - radius):min(w, x + radius)]
            if mode == 0:
                out[y, x] = int(win.sum()) // win.size
                continue
            m = float(win.sum()) / (win.size * top)
            v = a[y, x] / top
            r = min(1.0, max(0.0, 2 * v - m)) if mode == 1 else max(0.0, v - m)
            out[y, x] = min(MAXVAL, int(top * r))
    return out


def remove_background_mask():
    # True where the pixel lies on the Earth, None where a hundredth of a pixel decides it.
    t = pyproj.Transformer.from_crs(pyproj.CRS("+proj=geos +h=35786023 +lon_0=0 +ellps=WGS84 +sweep=y +units=m"),
                                    pyproj.CRS("+proj=longlat +ellps=WGS84"), always_xy=True)
    mask = []
    for y in range(GH):
        row = []
        for x in range(GW):
            hits = set()
            for dx, dy in [(0, 0), (0.01, 0), (-0.01, 0), (0, 0.01), (0, -0.01)]:
                lon, lat = t.transform(GEOS["offset_x"] + (x + dx) * GEOS["scalar_x"], GEOS["offset_y"] + (y + dy) * GEOS["scalar_y"])
                hits.add(bool(np.isfinite(lon) and np.isfinite(lat)))
            row.append(hits.pop() if len(hits) == 1 else None)
        mask.append(row)
    return mask


# --- the cases ---------------------------------------------------------------------------

cases = []
R = rgb
G = grey


def ok(filter_id, params, fixture, expected, tolerance=0, note=""):
    cases.append({"filter": filter_id, "params": params, "fixture": fixture, "expected": np.asarray(expected).ravel().tolist(),
                  "tolerance": tolerance, "note": note})


def fails(filter_id, params, fixture, error, note=""):
    cases.append({"filter": filter_id, "params": params, "fixture": fixture, "error": error, "note": note})


for params in [None, [1, 2], "anything"]:  # parameterless filters ignore what they are given
    ok("normalize", params, "rgb", normalize(R))
    ok("invert", params, "rgb", np.where(True, MAXVAL - R, R))
    ok("median_blur", params, "rgb", np.stack([median_plane(p) for p in R]))
    ok("kuwahara_filter", params, "rgb", np.stack([kuwahara_plane(p) for p in R]))
    ok("white_balance", params, "rgb", white_balance(R))
ok("white_balance", {"percent": 10}, "rgb", white_balance(R), note="the percentile is fixed")

ok("equalize", {"per_channel": False}, "rgb", equalize(R, False))
ok("equalize", {"per_channel": True}, "rgb", equalize(R, True))
ok("equalize", {"per_channel": True, "other": 3}, "grey", equalize(G[None], True))
fails("equalize", None, "rgb", "type must be boolean, but is null")
fails("equalize", {}, "rgb", "type must be boolean, but is null")
fails("equalize", {"per_channel": 1}, "rgb", "type must be boolean, but is number")
fails("equalize", [True], "rgb", "cannot use operator[] with a string argument with array")

for b, c in [(0.0, 0.0), (0.5, 0.3), (-0.7, -0.5), (True, 0), (3.0, 0.2), (-2.5, -2.5), (0.1, 1.0), (0.0, 5.0)]:
    ok("brightness_contrast", {"brightness": b, "contrast": c}, "rgb", brightness_contrast(R, float(b), float(c)), tolerance=1,
       note="single-precision tangent may differ by an ulp")
fails("brightness_contrast", {}, "rgb", "key 'brightness' not found")
fails("brightness_contrast", {"brightness": 0.5}, "rgb", "key 'contrast' not found")
fails("brightness_contrast", {"brightness": "x", "contrast": 0}, "rgb", "type must be number, but is string")
fails("brightness_contrast", None, "rgb", "cannot use at() with null")

zero7 = [0.0] * 7
def hs(hue=None, sat=None, light=None, overlap=0.0):
    return {"hue": hue or zero7, "saturation": sat or zero7, "lightness": light or zero7, "overlap": overlap}

for p in [hs(hue=[0.25, 0, 0, 0, 0, 0, 0], sat=[0.3, 0, 0, 0, 0, 0, 0]),
          hs(sat=[0, -1, 0, 0, 0, 0, 0], light=[0, 0, 0, 0, 0, 0.4, 0]),
          hs(hue=[0, 0, 0.5, 0, 0, -0.3, 0], light=[-0.2, 0, 0, 0, 0, 0, 0], overlap=20.0),
          hs(hue=[2.0, 0, 0, 0, 0, 0, 0], light=[1.5, 0, 0, 0, 0, 0, 0]),
          hs(sat=[-3, 0, 0, 0, 0, 0, 0], light=[-2, 0, 0, 0, 0, 0, 0], overlap=-40.0)]:
    ok("hue_saturation", p, "rgb", hue_saturation(R, p), tolerance=1, note="HSL conversions by colorsys")
eight = hs(hue=[0.1, 0, 0, 0, 0, 0, 0, 0.9])
ok("hue_saturation", eight, "rgb", hue_saturation(R, hs(hue=[0.1, 0, 0, 0, 0, 0, 0])), tolerance=1, note="elements after the seventh ignored")
fails("hue_saturation", hs(hue=[0.1] * 6), "rgb", "array index 6 is out of range")
fails("hue_saturation", {"hue": zero7, "saturation": zero7, "lightness": zero7}, "rgb", "key 'overlap' not found")
fails("hue_saturation", hs(hue={"a": 1}), "rgb", "cannot use at() with object")
fails("hue_saturation", hs(), "grey", "Hue Saturation requires as least 3 channels!")

for ft, radius, black, white in [(0, 3, 0, 255), (0, 2, 10, 245), (1, 2, 10, 245), (2, 1, 0, 255), (0, -3, 0, 255), (0, INT_MAX, 0, 255),
                                 (1, 1, 300, -5)]:
    ok("adaptive_despeckle", {"filter_type": ft, "radius": radius, "black_level": black, "white_level": white}, "grey",
       adaptive_despeckle(G, ft, radius, black, white))
ok("adaptive_despeckle", {"filter_type": 0, "radius": True, "black_level": 0.9, "white_level": 255}, "grey",
   adaptive_despeckle(G, 0, 1, 0, 255), note="ints take booleans and truncate floats")
fails("adaptive_despeckle", {"filter_type": True, "radius": 3, "black_level": 0, "white_level": 255}, "grey", "type must be number, but is boolean")
fails("adaptive_despeckle", {"filter_type": 1, "radius": 5}, "grey", "key 'black_level' not found")
fails("adaptive_despeckle", None, "grey", "cannot use at() with null")

for mode, radius in [(0, 2), (1, 3), (2, 1), (1.9, 2), (0, -5), (1, INT_MAX), (0, True)]:
    m, r = int(mode), int(radius)
    ok("simple_mean_filter", {"mode": mode, "radius": radius}, "rgb", np.stack([mean_filter_plane(p, r, m) for p in R]))
ok("simple_mean_filter", {"mode": 7, "radius": 2}, "rgb", R, note="an unknown mode changes nothing")
fails("simple_mean_filter", {"mode": 1}, "rgb", "key 'radius' not found")
fails("simple_mean_filter", {"mode": False, "radius": 2}, "rgb", "type must be number, but is boolean")

mask = remove_background_mask()
expected = np.zeros((4, GH, GW), dtype=np.int64)
unknown = []
for y in range(GH):
    for x in range(GW):
        if mask[y][x] is None:
            unknown.append(y * GW + x)
        elif mask[y][x]:
            expected[:3, y, x] = disk[:, y, x]
            expected[3, y, x] = MAXVAL
cases.append({"filter": "remove_background", "params": None, "fixture": "geos", "expected": expected.ravel().tolist(),
              "tolerance": 0, "skip_pixels": unknown, "note": "Earth disk by pyproj; pixels a hundredth of a pixel from the limb skipped"})
ok("remove_background", {}, "rgb", R, note="no projection: unchanged")

with open("filters.json", "w") as f:
    json.dump({"fixtures": fixtures, "cases": cases}, f, separators=(",", ":"))
print(len(cases), "cases,", len(unknown), "limb pixels skipped")
