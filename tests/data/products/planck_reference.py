#!/usr/bin/python3
"""Planck radiance and brightness temperature with numpy and the CODATA 2018 exact constants,
independent of our helpers. Reads lines "temperature_K wavenumber_cm-1" on standard input and
prints "radiance brightness_temperature_of_that_radiance" per line, radiance in
mW/(m^2 sr cm^-1)."""
import sys

import numpy as np

H = 6.62607015e-34  # J s
C = 299792458.0  # m/s
K = 1.380649e-23  # J/K
C1 = 2 * H * C * C * 1e11  # mW/(m^2 sr cm^-4)
C2 = H * C / K * 100  # cm K

rows = np.array([[float(v) for v in line.split()] for line in sys.stdin if line.strip()])
t, nu = rows[:, 0], rows[:, 1]
radiance = C1 * nu ** 3 / np.expm1(C2 * nu / t)
temperature = C2 * nu / np.log1p(C1 * nu ** 3 / radiance)
for r, tb in zip(radiance, temperature):
    print("%.17g %.17g" % (r, tb))
