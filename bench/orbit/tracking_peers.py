#!/usr/bin/python3
"""The peers of bench_tracking.cpp, run by it (BM_<Case>_Sgp4, BM_<Case>_Skyfield) on the same
catalogue; each call times one case and prints its seconds on standard output.

    tracking_peers.py finder   seconds of one sweep (the mean over at least two seconds)
    tracking_peers.py passes        seconds of the day's pass search with skyfield, then
                                    the passes found
    tracking_peers.py passes-grid   the same with python3-sgp4 and numpy on a grid

finder: python3-sgp4's array propagation (SatrecArray.sgp4) and numpy: 10,000 satellites
  propagated to one time, turned into azimuth, elevation and range from the station, and
  those near the target direction kept.
passes: skyfield's EarthSatellite.find_events, as its users find passes: the rises, tops and
  sets of 1,000 satellites over the day. It samples each orbit twenty times, refines every
  top and keeps those above the horizon, so short passes between samples are found too; but
  it takes the satellite to be down between two tops, and on the Molniya orbits misses the
  passes that start and end between them. A pass is a rise within the day, or the
  satellite being up at its start.
passes-grid: python3-sgp4's array propagation and numpy on a one-minute grid over the day
  (1000 x 1441 states), horizon crossings between grid points refined to a second by
  bisection. It finds every pass that lasts longer than the grid step.

Both take processor time, as Google Benchmark does: the machine may be shared. Debian's
python3-sgp4 has no compiled extension, so both run its Python propagator (on numpy arrays).
"""
import math
import sys
import time

import numpy as np
from sgp4.api import Satrec, SatrecArray, accelerated

BASES = [
    ('1 25544U 98067A   24001.50000000  .00016717  00000-0  10270-3 0  9997', '2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537'),
    ('1 28057U 03049A   24001.50000000  .00000060  00000-0  35940-4 0  1836', '2 28057  98.4283 247.6961 0000884  88.1964 271.9322 14.35478080140550'),
    ('1 28129U 03058A   24001.50000000 -.00000104  00000-0  10000-3 0   459', '2 28129  54.7298 324.8098 0048506 266.2640  93.1663  2.00562768 18443'),
    ('1 08195U 75081A   24001.50000000  .00000099  00000-0  11873-3 0   813', '2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656'),
    ('1 26900U 01039A   24001.50000000  .00000045  00000-0  10000-3 0  8290', '2 26900   0.0164 266.5378 0003319  86.1794 182.2590  1.00273847 16981'),
]
START = 1704110400 + 3600
LAT, LON, ALT = 48.8566, 2.3522, 35.0


def checksum(line):
    return sum(int(c) if c.isdigit() else (1 if c == '-' else 0) for c in line[:-1]) % 10


def catalogue_entry(i):
    l1, l2 = BASES[i % 5]
    num = '%05d' % (10000 + i)
    l1 = l1[:2] + num + l1[7:]
    l2 = l2[:2] + num + l2[7:]
    l2 = l2[:17] + '%8.4f' % math.fmod(float(l2[17:25]) + i * 7.31, 360.0) + l2[25:]
    l2 = l2[:43] + '%8.4f' % math.fmod(float(l2[43:51]) + i * 13.7, 360.0) + l2[51:]
    l1 = l1[:-1] + str(checksum(l1))
    l2 = l2[:-1] + str(checksum(l2))
    return Satrec.twoline2rv(l1, l2)


def station_ecef():
    a, f = 6378.137, 1 / 298.257223563
    e2 = f * (2 - f)
    lat, lon = math.radians(LAT), math.radians(LON)
    n = a / math.sqrt(1 - e2 * math.sin(lat) ** 2)
    h = ALT / 1000.0
    return np.array([(n + h) * math.cos(lat) * math.cos(lon), (n + h) * math.cos(lat) * math.sin(lon), (n * (1 - e2) + h) * math.sin(lat)])


SITE = station_ecef()
SLAT, SLON = math.radians(LAT), math.radians(LON)
EAST = np.array([-math.sin(SLON), math.cos(SLON), 0.0])
NORTH = np.array([-math.sin(SLAT) * math.cos(SLON), -math.sin(SLAT) * math.sin(SLON), math.cos(SLAT)])
UP = np.array([math.cos(SLAT) * math.cos(SLON), math.cos(SLAT) * math.sin(SLON), math.sin(SLAT)])


def gmst(jd_ut1):
    t = (jd_ut1 - 2451545.0) / 36525.0
    g = 67310.54841 + (876600.0 * 3600 + 8640184.812866) * t + 0.093104 * t * t - 6.2e-6 * t ** 3
    return np.radians(np.mod(g / 240.0, 360.0))


def look(r_teme, jd):
    """Azimuth, elevation (degrees) and range (km) of TEME positions r[..., 3] at Julian dates jd."""
    g = gmst(jd)
    c, s = np.cos(g), np.sin(g)
    x = c * r_teme[..., 0] + s * r_teme[..., 1]
    y = -s * r_teme[..., 0] + c * r_teme[..., 1]
    d = np.stack([x - SITE[0], y - SITE[1], r_teme[..., 2] - SITE[2]], axis=-1)
    e, n, u = d @ EAST, d @ NORTH, d @ UP
    rng = np.sqrt(e * e + n * n + u * u)
    return np.degrees(np.arctan2(e, n)) % 360.0, np.degrees(np.arcsin(u / rng)), rng


def jd_of(unix):
    return unix / 86400.0 + 2440587.5


def finder_sweep(array, unix, target_az, target_el, tol):
    jd = np.array([math.floor(jd_of(unix))])
    fr = np.array([jd_of(unix) - jd[0]])
    err, r, _ = array.sgp4(jd, fr)
    az, el, rng = look(r[:, 0, :], jd[0] + fr[0])
    near = (np.abs(np.remainder(az - target_az + 180.0, 360.0) - 180.0) <= tol) & (np.abs(el - target_el) <= tol) & (err[:, 0] == 0)
    return np.nonzero(near)[0]


def elevation(sat, unix):
    jd = jd_of(unix)
    e, r, _ = sat.sgp4(math.floor(jd), jd - math.floor(jd))
    if e != 0:
        return -90.0
    return look(np.array(r), jd)[1]


def passes_on_grid(sats, array):
    times = START + 60.0 * np.arange(1441)
    jd = np.floor(jd_of(times))
    fr = jd_of(times) - jd
    err, r, _ = array.sgp4(jd, fr)
    _, el, _ = look(r, jd + fr)
    el[err != 0] = -90.0
    up = el > 0
    passes = 0
    for k in range(len(sats)):
        changes = np.nonzero(up[k, 1:] != up[k, :-1])[0]
        crossings = []
        for c in changes:
            lo, hi = times[c], times[c + 1]
            rising = not up[k, c]
            while hi - lo > 1.0:
                mid = 0.5 * (lo + hi)
                if (elevation(sats[k], mid) > 0) == rising:
                    hi = mid
                else:
                    lo = mid
            crossings.append((hi, rising))
        # Every stretch above the horizon that the day holds: one pass each.
        passes += sum(1 for _, rising in crossings if rising) + (1 if up[k, 0] else 0)
    return passes


def passes_over_day(sats):
    from skyfield.api import EarthSatellite, load, wgs84
    ts = load.timescale(builtin=True)
    site = wgs84.latlon(LAT, LON, elevation_m=ALT)
    t0 = ts.utc(1970, 1, 1, 0, 0, START)
    t1 = ts.utc(1970, 1, 1, 0, 0, START + 86400)
    earth_sats = [EarthSatellite.from_satrec(s, ts) for s in sats]
    start = time.process_time()
    passes = 0
    for sat in earth_sats:
        _, events = sat.find_events(site, t0, t1)
        up_at_start = (sat - site).at(t0).altaz()[0].degrees > 0
        passes += int(np.count_nonzero(events == 0)) + (1 if up_at_start else 0)
    return time.process_time() - start, passes


def sweep_seconds(min_seconds):
    array = SatrecArray([catalogue_entry(i) for i in range(10000)])
    runs, start = 0, time.process_time()
    while True:
        finder_sweep(array, START, 180.0, 45.0, 3.0)
        runs += 1
        elapsed = time.process_time() - start
        if elapsed >= min_seconds:
            return elapsed / runs


if __name__ == '__main__':
    if accelerated:
        print('python3-sgp4 runs its compiled extension here', file=sys.stderr)
    case = sys.argv[1] if len(sys.argv) > 1 else ''
    if case == 'finder':
        print('%.9f' % sweep_seconds(2.0))
    elif case == 'passes':
        seconds, count = passes_over_day([catalogue_entry(i) for i in range(1000)])
        print('%.6f %d' % (seconds, count))
    elif case == 'passes-grid':
        sats = [catalogue_entry(i) for i in range(1000)]
        array = SatrecArray(sats)
        start = time.process_time()
        count = passes_on_grid(sats, array)
        print('%.6f %d' % (time.process_time() - start, count))
    else:
        sys.exit('usage: tracking_peers.py finder|passes|passes-grid')
