#!/usr/bin/python3
"""Earth-fixed states to the TEME frame with Skyfield, as an independent reference.

Reads lines "unix_seconds x y z vx vy vz" (metres, metres per second, Earth-fixed) on
standard input and prints "x y z vx vy vz" in km and km/s, TEME. UT1 is taken equal to
UTC, as the orbit kit does; polar motion is left out.
"""
import sys

import numpy as np
from skyfield.api import load
from skyfield.framelib import itrs
from skyfield.sgp4lib import TEME

ts = load.timescale(builtin=True)


def rotation(unix_seconds):
    # Built from calendar fields so the day and its fraction stay apart: one Julian date
    # in a double would blur the time by tens of microseconds.
    t = ts.ut1(1970, 1, 1, 0, 0, unix_seconds)
    return TEME.rotation_at(t) @ itrs.rotation_at(t).T


for line in sys.stdin:
    f = [float(v) for v in line.split()]
    if len(f) != 7:
        continue
    unix = f[0]
    r = np.array(f[1:4]) / 1000.0
    v = np.array(f[4:7]) / 1000.0
    step = 5.0  # seconds either side of the instant
    rot = rotation(unix)
    drot = (rotation(unix + step) - rotation(unix - step)) / (2 * step)
    p = rot @ r
    w = rot @ v + drot @ r
    print("%.9f %.9f %.9f %.12f %.12f %.12f" % (p[0], p[1], p[2], w[0], w[1], w[2]))
