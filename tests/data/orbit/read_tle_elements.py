#!/usr/bin/python3
"""Reads element sets (pairs of lines) from the file named on the command line with
python3-sgp4 and prints, one line per set: catalogue number, epoch (UNIX seconds),
inclination, right ascension, eccentricity, argument of perigee, mean anomaly (degrees),
mean motion (rev/day), first and second derivative terms, B*, element set number and
revolution number. Used by the orbit tests as an independent TLE reader."""
import math
import sys
from sgp4.api import Satrec

lines = [l.rstrip('\n') for l in open(sys.argv[1]) if l.strip()]
for l1, l2 in zip(lines[0::2], lines[1::2]):
    try:
        s = Satrec.twoline2rv(l1, l2)
    except Exception as e:
        print('ERROR', type(e).__name__)
        continue
    unix = (s.jdsatepoch - 2440587.5) * 86400.0 + s.jdsatepochF * 86400.0
    deg = 180.0 / math.pi
    per_day = 1440.0 / (2.0 * math.pi)
    print(s.satnum, repr(unix), repr(s.inclo * deg), repr(s.nodeo * deg), repr(s.ecco), repr(s.argpo * deg),
          repr(s.mo * deg), repr(s.no_kozai * per_day), repr(s.ndot * per_day * 1440.0),
          repr(s.nddot * per_day * 1440.0 * 1440.0), repr(s.bstar), s.elnum, s.revnum)
