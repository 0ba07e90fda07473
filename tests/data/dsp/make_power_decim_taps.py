#!/usr/bin/python3
"""Designs the tap tables of the power-of-two decimator with scipy.signal.remez and writes
src-core/common/dsp/resamp/power_decim_taps.cpp, then checks each table with
scipy.signal.freqz against its targets: passband within 1 dB up to the edge, stopband from
1/D - edge to 0.5 at or below the level, sum as listed. The 12-tap half-band table is given.
Run with /usr/bin/python3 make_power_decim_taps.py (it prints the measured figures)."""
import os
import numpy as np
from scipy.signal import remez, freqz

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "../../../src-core/common/dsp/resamp/power_decim_taps.cpp")

# name, stage decimation, taps, sum, -1 dB edge, stopband level (dB)
tables = [
    ("fir_2_2_taps", 2, 69, 1.0253, 0.2280, -71.8),
    ("fir_4_2_taps", 2, 12, 0.9727, 0.1371, -63.7),
    ("fir_8_4_taps", 4, 27, 0.9720, 0.0685, -63.5),
    ("fir_16_8_taps", 8, 54, 0.9722, 0.0343, -63.4),
    ("fir_32_8_taps", 8, 44, 1.0264, 0.0204, -68.4),
    ("fir_64_8_taps", 8, 36, 1.0117, 0.0156, -71.3),
    ("fir_128_16_taps", 16, 72, 1.0117, 0.0079, -71.0),
    ("fir_256_32_taps", 32, 143, 1.0117, 0.0040, -70.4),
    ("fir_512_32_taps", 32, 129, 0.9776, 0.0043, -57.6),
    ("fir_1024_64_taps", 64, 257, 0.9772, 0.0021, -57.5),
    ("fir_2048_64_taps", 64, 329, 1.0008, 0.0019, -75.3),
    ("fir_4096_64_taps", 64, 400, 1.0002, 0.0020, -75.9),
    ("fir_8192_128_taps", 128, 726, 1.0002, 0.0010, -79.7),
]

given_4_2 = [-0.0038562119, -0.022330422, -0.0423487984, 0.00933057442, 0.182544217, 0.363014698,
             0.363014698, 0.182544217, 0.00933057442, -0.0423487984, -0.022330422, -0.0038562119]


def measure(h, D, edge):
    w, H = freqz(h, worN=1 << 16, fs=1.0)
    mag = np.abs(H) / abs(np.sum(h))
    db = 20 * np.log10(np.maximum(mag, 1e-12))
    pass_dev = np.max(np.abs(db[w <= edge]))
    stop = np.max(db[w >= 1.0 / D - edge])
    return pass_dev, stop


def design(D, n, edge, level):
    stop_edge = 1.0 / D - edge
    best = None
    for weight in (1, 3, 10, 30, 100, 300, 1000):
        try:
            h = remez(n, [0, edge, stop_edge, 0.5], [1, 0], weight=[1, weight], fs=1.0, maxiter=200)
        except Exception:
            continue
        p, s = measure(h, D, edge)
        if p <= 1.0 and (best is None or s < best[2]):
            best = (h, p, s)
    return best


lines = []
ok = True
for name, D, n, total, edge, level in tables:
    if name == "fir_4_2_taps":
        h = np.array(given_4_2)
        p, s = measure(h, D, edge)
    else:
        h, p, s = design(D, n, edge, level)
        h = h / np.sum(h) * total
    meets = p <= 1.01 and s <= level + 0.1  # the given table sits on its edge to rounding
    ok &= meets
    print("%-18s D=%-3d n=%-3d sum=%.4f passband dev %.3f dB stopband %.1f dB (target %.1f) %s"
          % (name, D, n, np.sum(h), p, s, level, "ok" if meets else "MISSES"))
    body = ",\n        ".join(", ".join("%.9gf" % v for v in h[i:i + 6]) for i in range(0, len(h), 6))
    lines.append("    const float %s[%d] = {\n        %s};\n" % (name, n, body))

with open(out, "w") as f:
    f.write("// Written by tests/data/dsp/make_power_decim_taps.py: equiripple low-pass tables of the\n")
    f.write("// power-of-two decimator, each checked there against its band edges and stopband level.\n\n")
    f.write('#include "common/dsp/resamp/power_decim.h"\n\n')
    f.write("namespace dsp::power_decim\n{\n")
    f.write("\n".join(lines))
    f.write("} // namespace dsp::power_decim\n")
print("all tables meet their targets" if ok else "SOME TABLES MISS THEIR TARGETS")
