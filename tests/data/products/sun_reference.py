#!/usr/bin/python3
"""The sun's elevation with PyEphem (VSOP87, no refraction), independent of our helpers.
Reads lines "unix_time latitude longitude" (degrees) and prints the elevation in degrees
and the azimuth in degrees per line."""
import datetime
import math
import sys

import ephem

for line in sys.stdin:
    if not line.strip():
        continue
    t, lat, lon = (float(v) for v in line.split())
    observer = ephem.Observer()
    observer.lat, observer.lon = str(lat), str(lon)
    observer.elevation = 0
    observer.pressure = 0  # no refraction: the geometric elevation
    observer.date = datetime.datetime.fromtimestamp(t, datetime.timezone.utc).replace(tzinfo=None)
    sun = ephem.Sun(observer)
    print("%.9f %.9f" % (math.degrees(sun.alt), math.degrees(sun.az)))
