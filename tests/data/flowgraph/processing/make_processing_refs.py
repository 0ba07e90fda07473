#!/usr/bin/python3
"""Fixtures of the processing flowgraph's image nodes and what ImageMagick and numpy make of them.

Needs numpy, PIL and ImageMagick 6 (`convert`). Run from anywhere; writes beside itself:

  inputs (PNG):  rgba8.png rgb8.png gray_a.png gray_b.png (16 x 12, 8-bit), ga16.png (16-bit grey + alpha)
  references (raw samples, pixel after pixel with the channels of a pixel together,
  16-bit ones little-endian):
    rgba8.rgba          the pixels of rgba8.png as ImageMagick reads them
    alpha_half.rgba     rgba8.png, alpha scaled by 0.5 and truncated        (ImageMagick -fx)
    ga16_alpha.u16      ga16.png, alpha scaled by float32(0.3) and truncated (numpy, doubles)
    over.rgb            rgba8.png drawn over rgb8.png by its alpha           (ImageMagick -compose over)
    mean.gray           (gray_a + gray_b) / 2                                (ImageMagick -fx)
    three.rgb           gray_a, gray_b and 1 - gray_a as R, G, B             (ImageMagick -combine)
    equalize_gray.gray  gray_a equalised: round(cdf(v) * 255 / n)            (numpy)
    equalize_rgb_each.rgb   rgb8.png equalised plane by plane                (numpy)
    equalize_rgb_all.rgb    rgb8.png equalised over all samples together     (numpy)
"""
import os
import subprocess

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
H, W = 12, 16


def path(name):
    return os.path.join(HERE, name)


def convert(*args):
    subprocess.run(["convert", *args], check=True)


def raw(png, fmt, out, depth=8):
    convert(path(png), "-depth", str(depth), "-endian", "LSB", "%s:%s" % (fmt, path(out)))


def inputs():
    y, x = np.mgrid[0:H, 0:W]
    rgba = np.zeros((H, W, 4), np.uint8)
    rgba[..., 0] = (x * 16 + y * 3) % 256
    rgba[..., 1] = (y * 21 + x * 5) % 256
    rgba[..., 2] = (x * y * 7) % 256
    a = (x * 17 + y * 13) % 256
    a[0, 0], a[0, 1], a[0, 2], a[0, 3] = 255, 3, 0, 128
    rgba[..., 3] = a
    Image.fromarray(rgba, "RGBA").save(path("rgba8.png"))
    Image.fromarray(((x * 9 + y * 11) % 256).astype(np.uint8), "L").save(path("gray_a.png"))
    Image.fromarray(((x * x + y * 29) % 256).astype(np.uint8), "L").save(path("gray_b.png"))
    rgb = np.zeros((H, W, 3), np.uint8)
    rgb[..., 0] = 200 - x * 3
    rgb[..., 1] = y * 20
    rgb[..., 2] = (x + y) * 7
    Image.fromarray(rgb, "RGB").save(path("rgb8.png"))
    # 16-bit grey + alpha: PIL cannot write it, ImageMagick can from raw samples.
    g = ((x * 4099 + y * 977) % 65536).astype(">u2")
    al = ((x * 3001 + y * 12345) % 65536).astype(">u2")
    al[0, 0], al[0, 1] = 65535, 3
    tmp = path("ga16.tmp")
    with open(tmp, "wb") as f:
        f.write(np.stack([g, g, g, al], -1).tobytes())
    convert("-size", "%dx%d" % (W, H), "-depth", "16", "-endian", "MSB", "rgba:" + tmp, "-define", "png:color-type=4", "-depth", "16", path("ga16.png"))
    os.remove(tmp)


def imagemagick_references():
    raw("rgba8.png", "rgba", "rgba8.rgba")
    convert(path("rgba8.png"), "-channel", "A", "-fx", "floor(u*0.5*255)/255", "+channel", "-depth", "8", "rgba:" + path("alpha_half.rgba"))
    convert(path("rgb8.png"), path("rgba8.png"), "-compose", "over", "-composite", "-depth", "8", "rgb:" + path("over.rgb"))
    convert(path("gray_a.png"), path("gray_b.png"), "-fx", "(u+v)/2", "-depth", "8", "gray:" + path("mean.gray"))
    convert(path("gray_a.png"), path("gray_b.png"), "(", path("gray_a.png"), "-negate", ")", "-combine", "-depth", "8", "rgb:" + path("three.rgb"))


def equalised(samples, maxval):
    hist = np.bincount(samples.ravel(), minlength=maxval + 1)
    cdf = np.cumsum(hist)
    lut = np.clip(np.round(cdf * (maxval / samples.size)), 0, maxval).astype(np.int64)
    return lut[samples]


def numpy_references():
    ga = np.asarray(Image.open(path("gray_a.png"))).astype(np.int64)
    equalised(ga, 255).astype(np.uint8).tofile(path("equalize_gray.gray"))
    rgb = np.asarray(Image.open(path("rgb8.png"))).astype(np.int64)
    each = np.stack([equalised(rgb[..., c], 255) for c in range(3)], -1)
    each.astype(np.uint8).tofile(path("equalize_rgb_each.rgb"))
    equalised(rgb, 255).astype(np.uint8).tofile(path("equalize_rgb_all.rgb"))
    # 16-bit grey + alpha as ImageMagick decodes it, alpha scaled as the node computes it.
    tmp = path("ga16.tmp")
    convert(path("ga16.png"), "-depth", "16", "-endian", "LSB", "rgba:" + tmp)
    rgba = np.fromfile(tmp, "<u2").reshape(H, W, 4).astype(np.float64)
    os.remove(tmp)
    alpha = float(np.float32(0.3))
    out = np.stack([rgba[..., 0], np.floor(rgba[..., 3] / 65535.0 * alpha * 65535.0)], -1)
    out.astype("<u2").tofile(path("ga16_alpha.u16"))


if __name__ == "__main__":
    inputs()
    imagemagick_references()
    numpy_references()
