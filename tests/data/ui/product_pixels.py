#!/usr/bin/python3
"""Values of the products fixture's channel 1 at given pixels, computed with numpy and PIL
(none of our code): the raw count, its brightness temperature (the count read as a radiance in
mW/(m^2 sr cm^-1), CODATA 2018 constants) and that temperature scaled from min..max onto 16 bits
as a calibrated channel image holds it.

    product_pixels.py <ch1.png> <wavenumber> <min> <max> x,y [x,y ...]

prints "count temperature level" per position."""
import sys

import numpy as np
from PIL import Image

H = 6.62607015e-34
C = 299792458.0
K = 1.380649e-23
C1 = 2 * H * C * C * 1e11
C2 = H * C / K * 100

path, nu, lo, hi = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
ch = np.asarray(Image.open(path)).astype(np.float64)
for pos in sys.argv[5:]:
    x, y = (int(v) for v in pos.split(","))
    count = ch[y, x]
    temperature = C2 * nu / np.log1p(C1 * nu ** 3 / count)
    level = int(np.trunc(np.clip((temperature - lo) / (hi - lo), 0, 1) * 65535))
    print("%d %.17g %d" % (count, temperature, level))
