#!/usr/bin/python3
"""Writes omm_reference.txt: the elements python3-sgp4's own OMM reader takes from
sample_omm.csv (copied from the python3-sgp4 package), and the TLE lines its exporter
writes for them. Run with /usr/bin/python3 make_omm_reference.py."""
import math
import os
from sgp4 import exporter, omm
from sgp4.api import Satrec

here = os.path.dirname(os.path.abspath(__file__))
out = []
with open(os.path.join(here, 'sample_omm.csv')) as f:
    for fields in omm.parse_csv(f):
        s = Satrec()
        omm.initialize(s, fields)
        unix = (s.jdsatepoch - 2440587.5) * 86400.0 + s.jdsatepochF * 86400.0
        deg = 180.0 / math.pi
        per_day = 1440.0 / (2.0 * math.pi)
        out.append('K %d %r %r %r %r %r %r %r %r %r %r %s %s' % (
            s.satnum, unix, s.inclo * deg, s.nodeo * deg, s.ecco, s.argpo * deg, s.mo * deg,
            s.no_kozai * per_day, s.ndot * per_day * 1440.0, s.nddot * per_day * 1440.0 * 1440.0,
            s.bstar, fields['ELEMENT_SET_NO'], fields['REV_AT_EPOCH']))
        l1, l2 = exporter.export_tle(s)
        out.append('L1 ' + l1)
        out.append('L2 ' + l2)
with open(os.path.join(here, 'omm_reference.txt'), 'w') as f:
    f.write('\n'.join(out) + '\n')
