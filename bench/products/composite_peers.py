#!/usr/bin/python3
"""numpy's side of BM_ExpressionComposite: the same 4-channel 16-bit product as
bench_products.cpp (sample (x*131 + y*71 + c*997) mod 65536 at column x, row y of channel c)
and the same formula, each channel scaled to 0..1 in float64, the result clamped to 0..1
(not-a-number as 0), scaled and truncated to 16 bits. Prints the seconds of one evaluation.

    numpy_composite.py <side>"""
import sys
import time

import numpy as np

side = int(sys.argv[1])
y, x = np.ogrid[0:side, 0:side]
channels = [((x * 131 + y * 71 + c * 997) % 65536).astype(np.uint16) for c in range(4)]

start = time.perf_counter()
c1, c2, c3, c4 = (ch / 65535.0 for ch in channels)
r = c1 * 0.35 + c2 * 0.25 + c3 * 0.25 + c4 * 0.15
out = (np.clip(np.nan_to_num(r, nan=0.0), 0, 1) * 65535).astype(np.uint16)
elapsed = time.perf_counter() - start
print("%.6f" % elapsed)
