#!/usr/bin/python3
"""Writes qpsk_cc_6db_2575sps.cs16: the QPSK recording qpsk_cc_6db.cs16 (4 samples per
symbol, see make_demod_fixtures.py) resampled by scipy to 600/233 samples per symbol, the
ratio of 6 MS/s to 2.33 Msym/s at which the flowgraph PSK demodulator module always runs.
The information bits are those of qpsk_cc_6db_bits.bin. Run from any directory:
    /usr/bin/python3 make_ndsp_fixture.py
"""
import os
import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))

raw = np.fromfile(os.path.join(HERE, "qpsk_cc_6db.cs16"), dtype=np.int16).astype(np.float64)
x = (raw[0::2] + 1j * raw[1::2]) / 32767
# 4 * 150 / 233 = 600 / 233 samples per symbol.
y = signal.resample_poly(x, 150, 233)
iq = np.empty(2 * len(y), dtype=np.int16)
iq[0::2] = np.clip(np.round(y.real * 32767), -32767, 32767)
iq[1::2] = np.clip(np.round(y.imag * 32767), -32767, 32767)
iq.tofile(os.path.join(HERE, "qpsk_cc_6db_2575sps.cs16"))
