#!/usr/bin/python3
"""Writes sgp4_reference.txt: TEME states of every case of the standard SGP4
verification set (SGP4-VER.TLE, shipped with Debian's python3-sgp4) at the times the
set lists, propagated by python3-sgp4 (WGS-72, improved mode). Run with Debian's
python: /usr/bin/python3 make_sgp4_reference.py

Time sequence per case, as the verification driver steps it: minute 0, then from the
start time in steps to the stop time (the last step shortened to end on it), stopping
after the first error.
"""
import os
import sgp4
from sgp4.api import Satrec

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.join(os.path.dirname(sgp4.__file__), 'SGP4-VER.TLE')

out = ['# made by make_sgp4_reference.py from SGP4-VER.TLE with python3-sgp4 ' + sgp4.__version__ if hasattr(sgp4, '__version__') else '# made by make_sgp4_reference.py from SGP4-VER.TLE with python3-sgp4']
lines = [l.rstrip('\n') for l in open(source) if not l.startswith('#')]
i = 0
while i + 1 < len(lines):
    l1, l2full = lines[i], lines[i + 1]
    i += 2
    if not l1.startswith('1 ') or not l2full.startswith('2 '):
        continue
    l2 = l2full[:69]
    start, stop, step = (float(x) for x in l2full[69:].split())
    sat = Satrec.twoline2rv(l1, l2)
    out.append('L1 ' + l1)
    out.append('L2 ' + l2)
    out.append('I %d' % sat.error)

    def record(t):
        e, r, v = sat.sgp4_tsince(t)
        if e == 0:
            out.append('P %.8f 0 %.9f %.9f %.9f %.12f %.12f %.12f' % ((t,) + tuple(r) + tuple(v)))
        else:
            out.append('P %.8f %d' % (t, e))
        return e

    err = record(0.0)
    t = start
    if abs(t) > 1e-8:
        t -= step
    while t < stop and err == 0:
        t += step
        if t > stop:
            t = stop
        err = record(t)
    out.append('E')

with open(os.path.join(here, 'sgp4_reference.txt'), 'w') as f:
    f.write('\n'.join(out) + '\n')
