#!/usr/bin/python3
"""Writes the tracking references from python3-skyfield (built-in timescale, nothing
downloaded) and python3-pil, for the element sets of ../orbit/observer_reference.txt
(a low orbit, a sun-synchronous one, a GPS and a Molniya orbit) and a geostationary one:

passes_reference.txt  for every satellite and station, the passes of one week: rise and
                      set times (find_events, refined to a millisecond with skyfield's own
                      altitude) and the highest elevation of each pass (its culminations
                      refined by a bounded search). The passes listed are the ones a search
                      walking pass by pass from the window's start gives: every pass ending
                      after the start, up to the first one that begins after the previous
                      one ended within the window.
look_reference.txt    azimuth, elevation and range of the ISS over one pass seen from Paris.
polar_reference.png   the polar plot of that pass as the tracker draws it (256 pixels):
                      rings at 60, 30 and 0 degrees and axes in green, the trajectory of
                      51 points from rise to set (whole seconds) in orange.

As for the orbit references, UT1 is taken as UTC: skyfield gets a constant TT - UT1 equal
to TT - UTC at the element epoch. Run with /usr/bin/python3 make_tracking_reference.py."""
import math
import os

from PIL import Image, ImageDraw
from scipy.optimize import minimize_scalar
from skyfield.api import EarthSatellite, load, wgs84

here = os.path.dirname(os.path.abspath(__file__))

# TT - UTC at the element epochs (32.184 s plus the leap seconds then in force).
TT_MINUS_UTC = {'ISS': 69.184, 'CBERS 2': 65.184, 'NAVSTAR 53': 65.184, 'MOLNIYA 2-14': 65.184, 'GEO 26900': 65.184}


def load_orbit_fixture():
    sats, name, l1 = [], None, None
    for line in open(os.path.join(here, '..', 'orbit', 'observer_reference.txt')):
        line = line.rstrip('\n')
        if line.startswith('S '):
            name = line[2:]
        elif line.startswith('L1 '):
            l1 = line[3:]
        elif line.startswith('L2 '):
            sats.append((name, l1, line[3:]))
    return sats


satellites = load_orbit_fixture() + [
    ('GEO 26900', '1 26900U 01039A   06106.74503247  .00000045  00000-0  10000-3 0  8290',
     '2 26900   0.0164 266.5378 0003319  86.1794 182.2590  1.00273847 16981')]
stations = [('PARIS', 48.8566, 2.3522, 35.0), ('SYDNEY', -33.8688, 151.2093, 58.0), ('TROMSO', 69.6492, 18.9553, 100.0)]
WEEK = 7 * 86400.0


def unix_of(t):
    return (t.ut1 - 2440587.5) * 86400.0


def passes_of(ts, sat, site, start, span):
    def t_of(unix):
        return ts.ut1_jd(unix / 86400.0 + 2440587.5)

    def altitude(unix):
        return (sat - site).at(t_of(unix)).altaz()[0].degrees

    def refine(unix, rising):
        lo, hi = unix - 30.0, unix + 30.0
        if (altitude(lo) > 0) == rising or (altitude(hi) > 0) != rising:
            raise SystemExit('event not bracketed at %r' % unix)
        while hi - lo > 0.001:
            mid = 0.5 * (lo + hi)
            if (altitude(mid) > 0) == rising:
                hi = mid
            else:
                lo = mid
        return 0.5 * (lo + hi)

    times, events = sat.find_events(site, t_of(start - 2 * 86400.0), t_of(start + span + 3 * 86400.0), altitude_degrees=0.0)
    rises = [refine(unix_of(t), True) for t, e in zip(times, events) if e == 0]
    sets = [refine(unix_of(t), False) for t, e in zip(times, events) if e == 2]
    passes = []
    for r in rises:
        later = [s for s in sets if s > r]
        if not later:
            break
        s = later[0]
        # The top: the best of 400 samples, then a bounded search around it.
        n = 400
        samples = [r + (s - r) * k / n for k in range(n + 1)]
        alts = [altitude(x) for x in samples]
        k = max(range(len(alts)), key=lambda i: alts[i])
        a, b = samples[max(k - 1, 0)], samples[min(k + 1, n)]
        # Searched as an offset from a: the bounded search's tolerance grows with |x|.
        best = max(alts[k], -minimize_scalar(lambda u: -altitude(a + u), bounds=(0.0, b - a), method='bounded',
                                            options={'xatol': 1e-4}).fun)
        passes.append((r, s, best))
    # The pass-by-pass walk of the search from `start`.
    chosen, t = [], start
    for r, s, top in passes:
        if s <= t:
            continue
        if t >= start + span:
            break
        chosen.append((r, s, top))
        t = math.floor(s) + 1.0
    return chosen


out = []
for name, l1, l2 in satellites:
    ts = load.timescale(builtin=True, delta_t=TT_MINUS_UTC[name])
    sat = EarthSatellite(l1, l2, name, ts)
    start = math.floor(unix_of(sat.epoch)) + 3600.0
    out += ['S ' + name, 'L1 ' + l1, 'L2 ' + l2]
    for sname, lat, lon, alt in stations:
        site = wgs84.latlon(lat, lon, elevation_m=alt)
        out.append('O %s %r %r %r %r %r' % (sname, lat, lon, alt, start, WEEK))
        if name.startswith('GEO'):
            t = ts.ut1_jd(start / 86400.0 + 2440587.5)
            out.append('G %r' % (sat - site).at(t).altaz()[0].degrees)
            continue
        for r, s, top in passes_of(ts, sat, site, start, WEEK):
            out.append('P %r %r %r' % (r, s, top))
    out.append('E')
with open(os.path.join(here, 'passes_reference.txt'), 'w') as f:
    f.write('\n'.join(out) + '\n')

# One ISS pass over Paris, seen by the tracker.
name, l1, l2 = satellites[0]
ts = load.timescale(builtin=True, delta_t=TT_MINUS_UTC[name])
sat = EarthSatellite(l1, l2, name, ts)
site = wgs84.latlon(48.8566, 2.3522, elevation_m=35.0)
start = math.floor(unix_of(sat.epoch)) + 3600.0
long_passes = [p for p in passes_of(ts, sat, site, start, 86400.0) if p[2] > 30.0]
rise, set_, top = long_passes[0]
aos, los = math.floor(rise), math.floor(set_)


def look(unix):
    topo = (sat - site).at(ts.ut1_jd(unix / 86400.0 + 2440587.5))
    alt, az, dist = topo.altaz()
    return az.degrees, alt.degrees, dist.km


lines = ['# ISS from PARIS 48.8566 2.3522 35.0', 'L1 ' + l1, 'L2 ' + l2, 'PASS %r %r %d %d' % (rise, set_, aos, los)]
for k in range(1, 20):
    unix = aos + (los - aos) * k / 20.0
    lines.append('T %r %r %r %r' % ((unix,) + look(unix)))
with open(os.path.join(here, 'look_reference.txt'), 'w') as f:
    f.write('\n'.join(lines) + '\n')

size = 256
img = Image.new('RGB', (size, size), (0, 0, 0))
draw = ImageDraw.Draw(img)
R = 0.45 * size
c = size // 2
for radius in (int(R / 3), int(R * 2 / 3), int(R)):
    draw.ellipse((c - radius, c - radius, c + radius, c + radius), outline=(0, 255, 0))
draw.line((c, 0, c, size - 1), fill=(0, 255, 0))
draw.line((0, c, size - 1, c), fill=(0, 255, 0))
step = math.trunc(abs(los - aos)) / 50.0
points = []
for k in range(51):
    az, el, _ = look(aos + k * step)
    r = size * 0.45 * (90.0 - el) / 90.0
    points.append((int(c + r * math.sin(math.radians(az))), int(c - r * math.cos(math.radians(az)))))
for p, q in zip(points, points[1:]):
    draw.line(p + q, fill=(255, 165, 0))
img.save(os.path.join(here, 'polar_reference.png'))
