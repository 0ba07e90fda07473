#!/usr/bin/python3
"""Writes raytrace_reference.json: where a line-scanning instrument on a satellite looks on
the WGS-84 ellipsoid, computed independently of the program with python3-skyfield (the
orbit, the Earth's rotation, the sub-satellite point) and numpy (the instrument's pointing
and the ray-ellipsoid intersection).

For each case: the pointing angles per column follow the scan rules of the line-scan
raytracers (roll across the scan; or yaw across the scan about a fixed roll); the look
direction is the geodetic nadir turned by yaw about the nadir, roll about the flight
direction (the inertial velocity), then pitch about the cross-track axis. The "geocentric"
case looks straight down to the Earth's centre. The nadir column of the plain scan is also
checked against skyfield's own sub-satellite point.

The kit takes UT1 as UTC, so skyfield is given the same: a constant TT - UT1 equal to TT - UTC
(32.184 s plus 37 leap seconds). Nothing is downloaded. Run with /usr/bin/python3."""
import json
import math
import os

import numpy as np
from skyfield.api import EarthSatellite, load, wgs84
from skyfield.framelib import itrs

here = os.path.dirname(os.path.abspath(__file__))


def checksum(line):
    s = 0
    for c in line[:68]:
        if c.isdigit():
            s += int(c)
        elif c == '-':
            s += 1
    return line[:68] + str(s % 10)


L1 = checksum('1 33591U 09005A   24060.50000000  .00000150  00000-0  10500-3 0  999')
L2 = checksum('2 33591  99.1500  90.0000 0013500 250.0000 110.0000 14.12500000780000')
ts = load.timescale(builtin=True, delta_t=69.184)
sat = EarthSatellite(L1, L2, 'NOAA 19', ts)
EPOCH_UNIX = (sat.epoch.ut1 - 2440587.5) * 86400.0
OMEGA = 7.292115146706979e-5  # rad/s, the Earth's rotation in the frame of the true equator
A, B = 6378.137, 6356.752314245179


def rotate(v, k, theta):
    k = k / np.linalg.norm(k)
    return v * math.cos(theta) + np.cross(k, v) * math.sin(theta) + k * np.dot(k, v) * (1 - math.cos(theta))


def intersect(origin, d):
    qa = (d[0] ** 2 + d[1] ** 2) / A ** 2 + d[2] ** 2 / B ** 2
    qb = 2 * ((origin[0] * d[0] + origin[1] * d[1]) / A ** 2 + origin[2] * d[2] / B ** 2)
    qc = (origin[0] ** 2 + origin[1] ** 2) / A ** 2 + origin[2] ** 2 / B ** 2 - 1
    disc = qb * qb - 4 * qa * qc
    if disc < 0:
        return None
    t = (-qb - math.sqrt(disc)) / (2 * qa)
    return origin + d * t


def geodetic(p):
    e2 = 1 - (B / A) ** 2
    lon = math.atan2(p[1], p[0])
    r = math.hypot(p[0], p[1])
    lat = math.atan2(p[2], r * (1 - e2))
    for _ in range(20):
        n = A / math.sqrt(1 - e2 * math.sin(lat) ** 2)
        h = r / math.cos(lat) - n
        lat = math.atan2(p[2], r * (1 - e2 * n / (n + h)))
    return math.degrees(lat), math.degrees(lon)


def state(unix):
    t = ts.ut1_jd(unix / 86400.0 + 2440587.5)
    g = sat.at(t)
    pos, vel = g.frame_xyz_and_velocity(itrs)
    r = pos.km
    v_inertial = vel.km_per_s + np.cross([0, 0, OMEGA], r)
    sub = wgs84.subpoint_of(g)
    later = wgs84.subpoint_of(sat.at(ts.ut1_jd((unix + 1) / 86400.0 + 2440587.5)))
    return r, v_inertial, sub, later.latitude.degrees > sub.latitude.degrees


def look(unix, roll, pitch, yaw):
    r, v, sub, _ = state(unix)
    ground = wgs84.latlon(sub.latitude.degrees, sub.longitude.degrees).itrs_xyz.km
    nadir = ground - r
    along = rotate(v, nadir, math.radians(yaw))
    cross_axis = rotate(along, nadir, math.pi / 2)
    rolled = rotate(nadir, along, math.radians(roll))
    d = rotate(rolled, cross_axis, math.radians(pitch))
    hit = intersect(r, d)
    return None if hit is None else geodetic(hit)


WIDTH, SCAN = 2048, 110.8
LINE_TIMES = [EPOCH_UNIX + k for k in (300.0, 1200.5, 2100.0, 3000.25, 3900.0, 4800.0)]
COLUMNS = [0, 256, 1024, 1536, 2047]

cases = []
# The plain scan: roll across the line.
rows = []
for line, unix in enumerate(LINE_TIMES):
    for x in COLUMNS:
        f = (x - 0.5 * WIDTH) / WIDTH
        hit = look(unix, f * SCAN, 0, 0)
        rows.append({'line': line, 'x': x, 'lat': hit[0], 'lon': hit[1]})
    _, _, sub, _ = state(unix)
    rows.append({'line': line, 'x': WIDTH // 2, 'lat': sub.latitude.degrees, 'lon': sub.longitude.degrees, 'skyfield_subpoint': True})
cases.append({'name': 'roll scan', 'cfg': {'type': 'normal_single_line', 'image_width': WIDTH, 'scan_angle': SCAN}, 'rows': rows})

# Offsets on every axis, the scan inverted.
rows = []
for line, unix in enumerate(LINE_TIMES):
    for x in (0, 1024, 2047):
        f = (x - 0.5 * WIDTH) / WIDTH
        hit = look(unix, -f * SCAN + 1.5, 2.0, 3.0)
        rows.append({'line': line, 'x': x, 'lat': hit[0], 'lon': hit[1]})
cases.append({'name': 'offsets, inverted scan',
              'cfg': {'type': 'normal_single_line', 'image_width': WIDTH, 'scan_angle': SCAN, 'invert_scan': True,
                      'roll_offset': 1.5, 'pitch_offset': 2.0, 'yaw_offset': 3.0}, 'rows': rows})

# A conical scan: a fixed roll, the scan in yaw, its yaw origin per direction of flight.
rows = []
for line, unix in enumerate(LINE_TIMES):
    ascending = state(unix)[3]
    for x in (0, 1024, 2047):
        f = (x - 0.5 * WIDTH) / WIDTH
        hit = look(unix, 20.0, 0.0, -f * 40.0 + (5.0 if ascending else -5.0))
        rows.append({'line': line, 'x': x, 'lat': hit[0], 'lon': hit[1], 'ascending': bool(ascending)})
cases.append({'name': 'yaw scan',
              'cfg': {'type': 'normal_single_line', 'image_width': WIDTH, 'scan_angle': 40.0, 'rotate_yaw': True,
                      'roll_offset': 20.0, 'yaw_offset_asc': 5.0, 'yaw_offset_des': -5.0}, 'rows': rows})

# The older form's nadir: straight down to the Earth's centre.
rows = []
for line, unix in enumerate(LINE_TIMES):
    r = state(unix)[0]
    lat, lon = geodetic(intersect(r, -r / np.linalg.norm(r)))
    rows.append({'line': line, 'x': WIDTH // 2, 'lat': lat, 'lon': lon})
cases.append({'name': 'geocentric nadir', 'cfg': {'type': 'normal_single_line_old', 'image_width': WIDTH, 'scan_angle': SCAN}, 'rows': rows})

for c in cases:
    c['cfg']['tle'] = {'norad': 33591, 'name': 'NOAA 19', 'line1': L1, 'line2': L2}
    c['cfg']['timestamps'] = LINE_TIMES

with open(os.path.join(here, 'raytrace_reference.json'), 'w') as f:
    json.dump({'made_with': 'python3-skyfield 1.45, python3-numpy 1.24 (Debian 12)', 'cases': cases}, f, indent=1)
