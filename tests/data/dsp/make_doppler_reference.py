#!/usr/bin/python3
"""Writes doppler_reference.txt: the range rate python3-skyfield (built-in timescale, nothing
downloaded) gives for the ISS element set below seen from Paris, every 10 s over its first
pass above the horizon after the epoch. As for the orbit kit's own references, skyfield is
given UT1 = UTC (a constant TT - UT1 of 69.184 s at that date).
Run with /usr/bin/python3 make_doppler_reference.py.

Lines: "TLE <line>" twice, "QTH lat lon alt_m", then "R unix_seconds range_rate_km_s"."""
import os
from skyfield.api import EarthSatellite, load, wgs84

here = os.path.dirname(os.path.abspath(__file__))
l1 = '1 25544U 98067A   24001.50000000  .00016717  00000-0  10270-3 0  9997'
l2 = '2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537'
lat, lon, alt = 48.8566, 2.3522, 35.0

ts = load.timescale(builtin=True, delta_t=69.184)
sat = EarthSatellite(l1, l2, 'ISS', ts)
station = wgs84.latlon(lat, lon, elevation_m=alt)
t0 = sat.epoch
times, events = sat.find_events(station, t0, t0 + 1.0, altitude_degrees=0.0)
rise = next(t for t, e in zip(times, events) if e == 0)
setting = next(t for t, e in zip(times, events) if e == 2 and t.tt > rise.tt)

start = round((rise.utc_datetime().timestamp()) / 10) * 10
end = setting.utc_datetime().timestamp()
lines = ["TLE " + l1, "TLE " + l2, "QTH %.4f %.4f %.1f" % (lat, lon, alt)]
t = start
while t <= end:
    when = ts.from_datetime(__import__('datetime').datetime.fromtimestamp(t, __import__('datetime').timezone.utc))
    rel = (sat - station).at(when)
    _, _, distance, _, _, range_rate = rel.frame_latlon_and_rates(station)
    lines.append("R %.3f %.9f" % (t, range_rate.km_per_s))
    t += 10

with open(os.path.join(here, "doppler_reference.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
print(len(lines), lines[3], lines[-1])
