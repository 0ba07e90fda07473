#!/usr/bin/python3
"""Writes the 8PSK recording of the demodulator tests and the SNR each PSK recording should
show, from numpy alone.

8psk_14db.cs16 / 8psk_14db_symbols.bin: 8PSK at Es/N0 14 dB made by make_demod_fixtures.py's
generator (RRC pulses, carrier and timing offsets, white Gaussian noise).

psk_snr_reference.json: for each recording, the M2M4 estimate (the estimator of GNU Radio's
digital.mpsk_snr_est_cc: signal sqrt(2 M2^2 - M4), noise M2 - signal, running means with
alpha 0.001) over its ideally synchronised symbols: the recording with the known carrier
offset removed, matched-filtered with the known RRC pulse and sampled at the known instants.
Run from any directory:
    /usr/bin/python3 make_psk_snr_reference.py
"""
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_demod_fixtures import make_uncoded, rrc_taps  # noqa: E402

SPAN = 8  # RRC half-length in symbols, as the generator uses


def read_cs16(name):
    iq = np.fromfile(os.path.join(HERE, name + ".cs16"), dtype=np.int16).astype(np.float64)
    return iq[0::2] + 1j * iq[1::2]


def ideal_symbols(name, sps, alpha, freq_offset, timing, count):
    r = read_cs16(name)
    r = r * np.exp(-2j * np.pi * freq_offset * np.arange(len(r)))
    mf = np.convolve(r, rrc_taps(sps, alpha, SPAN))
    # Symbol k was sent at k * sps; the generator's pulse and the matched filter each delay it
    # by SPAN * sps samples, and the recording starts `timing` samples late.
    t = np.arange(count) * sps + 2 * SPAN * sps - timing
    t = t[t < len(mf) - 1]
    return np.interp(t, np.arange(len(mf)), mf.real) + 1j * np.interp(t, np.arange(len(mf)), mf.imag)


def m2m4_db(symbols, alpha=0.001):
    m2 = m4 = 0.0
    for p in np.abs(symbols) ** 2:
        m2 = (1 - alpha) * m2 + alpha * p
        m4 = (1 - alpha) * m4 + alpha * p * p
    signal = np.sqrt(max(2 * m2 * m2 - m4, 0.0))
    return float(10 * np.log10(signal / (m2 - signal)))


if __name__ == "__main__":
    # 8PSK, 4 samples per symbol at 100 kS/s, Es/N0 14 dB, a 25 Hz carrier offset: an
    # eighth-order Costas loop pulls in far more slowly than a QPSK one.
    make_uncoded("8psk_14db", "8psk", 4000, 4, 0.35, 14.0, 25 / 100000, 0.37, 33)

    cases = {
        # name: samples per symbol, RRC roll-off, carrier offset (cycles per sample), timing, symbols
        "qpsk_cc_6db": (4, 0.35, 100 / 100000, 0.37, 8000),
        "bpsk_cc_6db": (3, 0.5, 100 / 75000, 0.61, 8000),
        "8psk_14db": (4, 0.35, 25 / 100000, 0.37, 4000),
    }
    reference = {}
    for name, (sps, alpha, offset, timing, count) in cases.items():
        reference[name] = round(m2m4_db(ideal_symbols(name, sps, alpha, offset, timing, count)[SPAN:]), 3)
    with open(os.path.join(HERE, "psk_snr_reference.json"), "w") as f:
        json.dump(reference, f, indent=1)
        f.write("\n")
    print(reference)
