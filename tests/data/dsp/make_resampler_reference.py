#!/usr/bin/python3
"""Writes resampler_reference.txt: scipy.signal.upfirdn(h, x, L, M) for a short real input and
non-symmetric taps, so the order in which the resampler applies its taps is pinned.
x_k = sin(0.37 k) + 0.25 cos(1.3 k) + 0.001 k for k < 64; h_j = 1 / (j + 1) - 0.05 j for j < 11.
Run with /usr/bin/python3 make_resampler_reference.py.

Lines: "CASE L M", then "Y" followed by every output value."""
import os
import numpy as np
from scipy.signal import upfirdn

here = os.path.dirname(os.path.abspath(__file__))
k = np.arange(64)
x = np.sin(0.37 * k) + 0.25 * np.cos(1.3 * k) + 0.001 * k
j = np.arange(11)
h = 1.0 / (j + 1) - 0.05 * j
lines = []
for L, M in ((1, 1), (2, 1), (3, 2), (2, 3), (1, 3), (5, 4), (4, 5)):
    y = upfirdn(h, x, L, M)
    lines.append("CASE %d %d" % (L, M))
    lines.append("Y " + " ".join("%.9g" % v for v in y))
with open(os.path.join(here, "resampler_reference.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
