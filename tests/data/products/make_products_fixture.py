#!/usr/bin/python3
"""Writes the products test fixture with numpy, PIL and cbor2 (none of our code):

  pass/dataset.json                  a dataset of three products
  pass/imager/product.cbor           an image product of four channels, written by cbor2
  pass/imager/ch1.png ... ch4.png    its channels: three 16-bit, one 8-bit
  pass/sounder/product.cbor          an image product whose instrument has no configuration
  pass/points/product.cbor           a point product
  resources/instrument_cfgs/...      instrument presets of "testimager" and "testpoints"
  expected/<preset>.u16              each image preset rendered by numpy from the channels:
                                     planes of little-endian uint16, channel after channel

Run it from this folder: /usr/bin/python3 make_products_fixture.py
"""
import json
import os

import cbor2
import numpy as np
from PIL import Image

W, H = 64, 48
TIMESTAMP = 1700000000.5  # 2023-11-14 22:13:20 UTC
HERE = os.path.dirname(os.path.abspath(__file__))


def channels():
    rng = np.random.default_rng(39)
    y, x = np.mgrid[0:H, 0:W]
    ch1 = (x * 1000 + y * 37 + rng.integers(0, 500, (H, W))).astype(np.uint16)
    ch2 = (65535 - x * 900 - y * 200 + rng.integers(0, 300, (H, W))).clip(0, 65535).astype(np.uint16)
    ch3 = ((np.sin(x / 7.0) * 0.5 + 0.5) * 60000 + rng.integers(0, 2000, (H, W))).clip(0, 65535).astype(np.uint16)
    ch4 = ((x + y) * 3 % 256).astype(np.uint8)
    return ch1, ch2, ch3, ch4


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def image_product():
    ch = channels()
    d = os.path.join(HERE, "pass", "imager")
    os.makedirs(d, exist_ok=True)
    for i, c in enumerate(ch):
        Image.fromarray(c).save(os.path.join(d, "ch%d.png" % (i + 1)))
    entries = []
    for i in range(4):
        e = {"file": "ch%d.png" % (i + 1), "name": str(i + 1), "abs_index": i, "bit_depth": 16 if i < 3 else 8, "transform": {"type": 1}}
        if i == 0:
            e["wavenumber"] = 925.93
            e["calibration_type"] = "emissive_radiance"
        if i == 1:
            e["polarization"] = 2
            e["bandwidth"] = 1.5e6
        entries.append(e)
    contents = {
        "instrument": "testimager",
        "type": "image",
        "product_source": "TEST-SAT",
        "product_timestamp": TIMESTAMP,
        "images": entries,
        "projection_cfg": {"type": "equirec", "offset_x": -10.0, "offset_y": 50.0, "scalar_x": 0.25, "scalar_y": -0.25},
        "producer_note": "kept as is",
    }
    write(os.path.join(d, "product.cbor"), cbor2.dumps(contents))
    return ch


def sounder_product():
    d = os.path.join(HERE, "pass", "sounder")
    Image.fromarray(np.full((4, 4), 7, np.uint8)).save(os.path.join(os.makedirs(d, exist_ok=True) or d, "s.png"))
    contents = {"instrument": "testsounder", "type": "image", "images": [{"file": "s.png", "name": "s", "abs_index": 0, "bit_depth": 8, "transform": {"type": 1}}]}
    write(os.path.join(d, "product.cbor"), cbor2.dumps(contents))


def points_product():
    d = os.path.join(HERE, "pass", "points")
    series = {"channel_name": "temp", "timestamps": [TIMESTAMP + k for k in range(5)],
              "positions": [{"lat": 10.0 * k - 20, "lon": 30.0 * k - 60, "alt": 800.0, "is_radians": False} for k in range(5)],
              "data": [0.0, 2.5, 5.0, 7.5, 10.0]}
    contents = {"instrument": "testpoints", "type": "punctiform", "data": [series]}
    write(os.path.join(d, "product.cbor"), cbor2.dumps(contents))


PRESETS = [
    # (name, our expression, numpy formula over c1..c4 in 0..1, autogen)
    ("RGB 123", "ch1, ch2, ch3", lambda c1, c2, c3, c4: [c1, c2, c3], True),
    ("Ratio", "g=ch2;(ch1-g)*2+0.5", lambda c1, c2, c3, c4: [(c1 - c2) * 2 + 0.5], True),
    ("Not Automatic", "ch4", lambda c1, c2, c3, c4: [c4], False),
    ("Missing Channel", "ch9", None, True),
]
COMMON = ("Common Mean", "(ch1+ch2+ch3+ch4)/4", lambda c1, c2, c3, c4: [(c1 + c2 + c3 + c4) / 4], True)


def resources():
    cfg_dir = os.path.join(HERE, "resources", "instrument_cfgs")
    os.makedirs(os.path.join(cfg_dir, "common", "nested"), exist_ok=True)
    presets = [{"name": n, "expression": e, "autogen": a} for n, e, f, a in PRESETS]
    cfg = {"name": "Test Imager", "presets": presets, "default": {"channel": "2"}}
    with open(os.path.join(cfg_dir, "testimager.json"), "w") as f:
        json.dump(cfg, f, indent=4)
    common = {"instruments": ["testimager"], "presets": [{"name": COMMON[0], "expression": COMMON[1], "autogen": COMMON[3]}]}
    with open(os.path.join(cfg_dir, "common", "nested", "imager_extra"), "w") as f:
        json.dump(common, f, indent=4)
    with open(os.path.join(cfg_dir, "common", "other.json"), "w") as f:
        json.dump({"instruments": ["someone_else"], "presets": [{"name": "Foreign", "expression": "ch1", "autogen": True}]}, f, indent=4)
    points = {"name": "Test Points", "presets": [{"name": "Fill", "autogen": True, "mode": "fillmap", "channel": "temp", "range_min": 0, "range_max": 10}]}
    with open(os.path.join(cfg_dir, "testpoints.json"), "w") as f:
        json.dump(points, f, indent=4)


def expected(ch):
    out = os.path.join(HERE, "expected")
    os.makedirs(out, exist_ok=True)
    c = [ch[0] / 65535.0, ch[1] / 65535.0, ch[2] / 65535.0, ch[3] / 255.0]
    for name, _, formula, autogen in PRESETS + [COMMON]:
        if formula is None or not autogen:
            continue
        planes = [np.trunc(np.nan_to_num(np.clip(p, 0, 1), nan=0.0) * 65535).astype("<u2") for p in formula(*c)]
        write(os.path.join(out, name.replace(" ", "_") + ".u16"), np.stack(planes).tobytes())


if __name__ == "__main__":
    ch = image_product()
    sounder_product()
    points_product()
    with open(os.path.join(HERE, "pass", "dataset.json"), "w") as f:
        json.dump({"products": ["imager", "sounder", "points"], "satellite": "TEST-SAT", "timestamp": 1700000000}, f, indent=4)
    resources()
    expected(ch)
