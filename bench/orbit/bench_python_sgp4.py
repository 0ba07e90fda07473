#!/usr/bin/python3
"""Propagations per second of python3-sgp4's array propagation (SatrecArray.sgp4) on the
element sets and time grid of bench_orbit.cpp, one core. Debian's package has no compiled
extension, so this times its pure-Python implementation. Run: /usr/bin/python3 bench_python_sgp4.py"""
import time
import numpy as np
from sgp4.api import Satrec, SatrecArray, accelerated

sets = {
    'near-Earth (ISS)': ('1 25544U 98067A   24001.50000000  .00016717  00000-0  10270-3 0  9997',
                         '2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537'),
    'deep space (Molniya)': ('1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813',
                             '2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656'),
    'deep space (GPS)': ('1 28129U 03058A   06175.57071136 -.00000104  00000-0  10000-3 0   459',
                         '2 28129  54.7298 324.8098 0048506 266.2640  93.1663  2.00562768 18443'),
}
print('python3-sgp4 compiled extension:', accelerated)
for name, (l1, l2) in sets.items():
    sat = Satrec.twoline2rv(l1, l2)
    array = SatrecArray([sat])
    minutes = 1440.0 * np.arange(1000) / 1000.0
    jd = np.full(minutes.shape, sat.jdsatepoch)
    fr = sat.jdsatepochF + minutes / 1440.0
    runs = 0
    start = time.perf_counter()
    while time.perf_counter() - start < 2.0:
        array.sgp4(jd, fr)
        runs += 1
    elapsed = time.perf_counter() - start
    print('%-22s %12.0f propagations/s' % (name, runs * len(minutes) / elapsed))
