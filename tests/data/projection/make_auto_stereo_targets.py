#!/usr/bin/python3
# Where the automatic mode centres a stereographic target and how large it makes it, for a
# few bounds, computed with numpy and pyproj (PROJ's +proj=stere on WGS84, k=1) instead of
# this code's projection. Prints the table rows of ProjectionBounds.StereographicTargetsTable.
#
# Centre: the mean of the unit vectors of the bounds' four corners; bounds half the circle
# wide or wider, the mean over a 17 x 17 grid across them; bounds all the way round, the
# pole on the side of their middle latitude. Extent along each axis: the farthest of the
# grid's points (corners and edge midpoints among them) from the centre, leaving out those
# more than 160 degrees from it. At a scale of s metres a pixel the map is
# ceil(2 * extent / s) pixels along that axis.
import math

import numpy as np
import pyproj

BOUNDS = [
    ("Europe", -10, 30, 40, 60),
    ("the Atlantic to Asia", -30, 60, -10, 70),
    ("Australia", 100, 140, -45, -10),
    ("half the circle", 0, 180, 10, 40),
    ("wider than half the circle", -150, 150, 10, 40),
    ("all round the north pole", -180, 180, 81, 90),
    ("all round the south pole", -180, 180, -90, -79),
]
STEPS = 16
SCALE = 2400.0


def unit(lon, lat):
    lon, lat = np.radians(lon), np.radians(lat)
    return np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)], axis=-1)


for name, lo0, lo1, la0, la1 in BOUNDS:
    grid_lon = np.array([lo0 + (lo1 - lo0) * i / STEPS for i in range(STEPS + 1) for j in range(STEPS + 1)])
    grid_lat = np.array([la0 + (la1 - la0) * j / STEPS for i in range(STEPS + 1) for j in range(STEPS + 1)])
    if lo1 - lo0 >= 360:
        lon0, lat0 = (lo0 + lo1) / 2, (90.0 if la0 + la1 >= 0 else -90.0)
    else:
        if lo1 - lo0 < 180:
            m = unit(np.array([lo1, lo0, lo0, lo1]), np.array([la1, la0, la1, la0])).mean(axis=0)
        else:
            m = unit(grid_lon, grid_lat).mean(axis=0)
        lon0 = math.degrees(math.atan2(m[1], m[0]))
        lat0 = math.degrees(math.atan2(m[2], math.hypot(m[0], m[1])))
    c = unit(lon0, lat0)
    shown = unit(grid_lon, grid_lat) @ c >= math.cos(math.radians(160))
    t = pyproj.Transformer.from_crs("+proj=longlat +ellps=WGS84",
                                    f"+proj=stere +lat_0={lat0!r} +lon_0={lon0!r} +k=1 +x_0=0 +y_0=0 +ellps=WGS84 +units=m", always_xy=True)
    x, y = t.transform(grid_lon[shown], grid_lat[shown])
    ex, ey = np.max(np.abs(x)), np.max(np.abs(y))
    print(f'{{"{name}", {lo0}, {lo1}, {la0}, {la1}, {lon0:.9f}, {lat0:.9f}, {ex:.3f}, {ey:.3f}, {math.ceil(2 * ex / SCALE)}, {math.ceil(2 * ey / SCALE)}}},')
