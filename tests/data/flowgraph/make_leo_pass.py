#!/usr/bin/python3
"""Writes leo_pass.txt: one pass of a polar weather satellite (NOAA 19-like elements) over a ground station as
python3-skyfield (built-in timescale, nothing downloaded) sees it: every 20 s from rise to
set, the UNIX time, elevation (degrees), range (km) and range rate (km/s).

The orbit kit takes UT1 as UTC, so skyfield is given the same: a constant TT - UT1 equal
to TT - UTC at that date (32.184 s plus 37 leap seconds). Run with
/usr/bin/python3 make_leo_pass.py."""
import os
from skyfield.api import EarthSatellite, load, wgs84

here = os.path.dirname(os.path.abspath(__file__))

name = 'NOAA 19'  # elements close to its early-2024 orbit
line1 = '1 33591U 09005A   24001.51000000  .00000180  00000-0  12030-3 0  9991'
line2 = '2 33591  99.0473  63.4212 0013523 276.4260  83.5375 14.12870186770171'
ts = load.timescale(builtin=True, delta_t=69.184)
sat = EarthSatellite(line1, line2, name, ts)
site_name, lat, lon, alt_m = 'TOULOUSE', 43.6047, 1.4442, 150.0
site = wgs84.latlon(lat, lon, elevation_m=alt_m)

# The first pass of the day that climbs above 40 degrees: low, middle and overhead geometry.
t0 = sat.epoch
times, events = sat.find_events(site, t0, ts.tt_jd(t0.tt + 1.0), altitude_degrees=0.0)
rise = None
for t, e in zip(times, events):
    if e == 0:
        rise = t
    elif e == 1 and rise is not None and (sat - site).at(t).altaz()[0].degrees > 40.0:
        break
    elif e == 2:
        rise = None
set_time = next(t for t, e in zip(times, events) if e == 2 and t.tt > rise.tt)

out = ['S ' + name, 'L1 ' + line1, 'L2 ' + line2, 'O %s %r %r %r' % (site_name, lat, lon, alt_m)]
k = 0
while True:
    t = ts.tt_jd(rise.tt + (k * 20.0 + 1.0) / 86400.0)
    if t.tt >= set_time.tt:
        break
    topo = (sat - site).at(t)
    el, az, dist, _, _, range_rate = topo.frame_latlon_and_rates(site)
    alt_deg, _, _ = topo.altaz()
    unix = (t.ut1 - 2440587.5) * 86400.0  # UT1 is UTC here
    out.append('A %r %r %r %r' % (unix, alt_deg.degrees, dist.km, range_rate.km_per_s))
    k += 1

with open(os.path.join(here, 'leo_pass.txt'), 'w') as f:
    f.write('\n'.join(out) + '\n')
