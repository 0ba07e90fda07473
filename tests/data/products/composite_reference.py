#!/usr/bin/python3
"""A composite of the fixture's image product computed by numpy, independent of our code.

    composite_reference.py <product dir> <output> <depth> <formula> [lut.png]

The channels are read with PIL as c1..c4, each divided by its maximum value (0..1). The
formula is Python over c1..c4, np and lut(x, y, plane) (the LUT image given last, read with
PIL); it gives one array or a list of arrays. Each result is clamped to 0..1 (not-a-number
gives 0), scaled to the depth's maximum and truncated; the planes are written one after the
other as little-endian uint16."""
import sys

import numpy as np
from PIL import Image

directory, output, depth, formula = sys.argv[1:5]
maxima = {1: 65535.0, 2: 65535.0, 3: 65535.0, 4: 255.0}
c = {i: np.asarray(Image.open("%s/ch%d.png" % (directory, i))).astype(np.float64) / maxima[i] for i in range(1, 5)}
lut_image = np.asarray(Image.open(sys.argv[5])).astype(np.float64) if len(sys.argv) > 5 else None


def lut(x, y, plane):
    h, w = lut_image.shape[0], lut_image.shape[1]
    xs = np.trunc((w - 1) * np.clip(np.nan_to_num(x, nan=0.0), 0, 1)).astype(int)
    ys = np.trunc((h - 1) * np.clip(np.nan_to_num(y, nan=0.0), 0, 1)).astype(int)
    top = 65535.0 if lut_image.dtype != np.uint8 and lut_image.max() > 255 else 255.0
    return lut_image[ys, xs, plane] / top


with np.errstate(all="ignore"):
    result = eval(formula, {"np": np, "lut": lut, "c1": c[1], "c2": c[2], "c3": c[3], "c4": c[4]})
planes = result if isinstance(result, (list, tuple)) else [result]
top = 65535.0 if depth == "16" else 255.0
out = [np.trunc(np.clip(np.nan_to_num(np.asarray(p, dtype=np.float64) * np.ones_like(c[1]), nan=0.0), 0, 1) * top).astype("<u2") for p in planes]
with open(output, "wb") as f:
    f.write(np.stack(out).tobytes())
