#!/usr/bin/env python3
"""Writes histogram_reference.json: numpy's density histogram of a fixed set of values, for
the plot layer's histogram test. Values outside the range are left out of the density, as
numpy.histogram does with an explicit range. The fixture is committed; rerun with
/usr/bin/python3 after changing the case.
"""
import json

import numpy as np

rng = np.random.default_rng(26)
values = np.round(rng.standard_normal(300) * 0.8, 4)
density, edges = np.histogram(values, bins=20, range=(-2.0, 2.0), density=True)
with open("histogram_reference.json", "w") as f:
    json.dump({"values": values.tolist(), "bins": 20, "range": [-2.0, 2.0], "density": density.tolist()}, f)
    f.write("\n")
