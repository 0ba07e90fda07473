#!/usr/bin/python3
"""Writes observer_reference.txt: what python3-skyfield (built-in timescale, nothing
downloaded) sees of a few satellites from two ground stations: azimuth, elevation,
range and range rate at sample times, the sub-satellite point, and the rise and set
times from EarthSatellite.find_events over two days.

The kit takes UT1 as UTC, so skyfield is given the same: a constant TT - UT1 equal to
TT - UTC at those dates (32.184 s plus the leap seconds then in force); everything else
is skyfield's own geometry. Run with /usr/bin/python3 make_observer_reference.py."""
import os
from skyfield.api import EarthSatellite, load, wgs84

here = os.path.dirname(os.path.abspath(__file__))

# (name, line 1, line 2, TT - UTC in seconds at the epoch)
satellites = [
    ('ISS', '1 25544U 98067A   24001.50000000  .00016717  00000-0  10270-3 0  9997',
     '2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537', 69.184),
    ('CBERS 2', '1 28057U 03049A   06177.78615833  .00000060  00000-0  35940-4 0  1836',
     '2 28057  98.4283 247.6961 0000884  88.1964 271.9322 14.35478080140550', 65.184),
    ('NAVSTAR 53', '1 28129U 03058A   06175.57071136 -.00000104  00000-0  10000-3 0   459',
     '2 28129  54.7298 324.8098 0048506 266.2640  93.1663  2.00562768 18443', 65.184),
    ('MOLNIYA 2-14', '1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813',
     '2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656', 65.184),
]
stations = [('PARIS', 48.8566, 2.3522, 35.0), ('SYDNEY', -33.8688, 151.2093, 58.0)]

out = []
for name, l1, l2, tt_minus_utc in satellites:
    ts = load.timescale(builtin=True, delta_t=tt_minus_utc)
    sat = EarthSatellite(l1, l2, name, ts)
    t0 = sat.epoch
    out.append('S ' + name)
    out.append('L1 ' + l1)
    out.append('L2 ' + l2)
    for sname, lat, lon, alt in stations:
        site = wgs84.latlon(lat, lon, elevation_m=alt)
        out.append('O %s %r %r %r' % (sname, lat, lon, alt))
        for k in range(30):
            t = ts.tt_jd(t0.tt + k * 47.0 / 1440.0)
            unix = (t.ut1 - 2440587.5) * 86400.0  # UT1 is UTC here
            topo = (sat - site).at(t)
            el, az, dist, _, _, range_rate = topo.frame_latlon_and_rates(site)
            alt_deg, az_deg, _ = topo.altaz()
            sub = wgs84.subpoint_of(sat.at(t))
            height = wgs84.height_of(sat.at(t))
            out.append('A %r %r %r %r %r %r %r %r' % (unix, az_deg.degrees, alt_deg.degrees, dist.km, range_rate.km_per_s,
                                                      sub.latitude.degrees, sub.longitude.degrees, height.km))
        times, events = sat.find_events(site, t0, ts.tt_jd(t0.tt + 2.0), altitude_degrees=0.0)
        for t, e in zip(times, events):
            if e in (0, 2):
                # find_events places an event only to about a second; the crossing is then
                # refined with skyfield's own altitude to a millisecond.
                def above(tt):
                    return (sat - site).at(ts.tt_jd(tt)).altaz()[0].degrees > 0.0
                lo, hi = t.tt - 30.0 / 86400.0, t.tt + 30.0 / 86400.0
                rising = e == 0
                if above(lo) == rising or above(hi) != rising:
                    raise SystemExit('event %r not bracketed' % t.utc_iso())
                while hi - lo > 0.001 / 86400.0:
                    mid = 0.5 * (lo + hi)
                    if above(mid) == rising:
                        hi = mid
                    else:
                        lo = mid
                refined = ts.tt_jd(0.5 * (lo + hi))
                out.append('%s %r %r' % ('R' if rising else 'D', (refined.ut1 - 2440587.5) * 86400.0,
                                         (t.ut1 - 2440587.5) * 86400.0))
    out.append('E')

with open(os.path.join(here, 'observer_reference.txt'), 'w') as f:
    f.write('\n'.join(out) + '\n')
