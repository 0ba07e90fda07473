#!/usr/bin/env python3
"""Makes the IQ-format reference files: input.cf32 (complex samples, float32 I/Q) and what a
recorder must write for it in each integer format, computed with numpy (round half to even,
saturating at the integer range).

Run from this folder: python3 make_iq_formats.py
"""
import numpy as np

rng = np.random.default_rng(26)
# Exact ties of each scale (63.5 for x127, 0.5 step for x32767), full scale, and values past
# full scale that must saturate, then uniform noise slightly beyond +-1.
ties = np.array([0.5, -0.5, 1.5 / 127, -1.5 / 127, 2.5 / 127, 0.5 / 32767, 1.5 / 32767, -2.5 / 32767,
                 1.0, -1.0, 0.0, -0.0, 1.2, -1.2, 7.0, -7.0], dtype=np.float32)
noise = rng.uniform(-1.1, 1.1, 240).astype(np.float32)
values = np.concatenate([ties, noise]).astype(np.float32)
values.astype("<f4").tofile("input.cf32")

def scaled(scale, lo, hi, dtype, offset=0.0):
    v = values * np.float32(scale) + np.float32(offset)
    return np.clip(np.rint(v), lo, hi).astype(dtype)

scaled(32767, -32768, 32767, "<i2").tofile("expected.cs16")
scaled(127, -128, 127, "i1").tofile("expected.cs8")
scaled(127, 0, 255, "u1", offset=127).tofile("expected.cu8")
# 2147483520 is the largest float32 below 2^31: full scale stays representable, and both
# directions saturate at it (values clipped to +-1 first).
v = np.clip(values, -1.0, 1.0) * np.float32(2147483520)
np.rint(v.astype(np.float64)).astype("<i4").tofile("expected.cs32")
