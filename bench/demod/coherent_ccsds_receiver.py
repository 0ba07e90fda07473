#!/usr/bin/python3
"""The coherent receiver of the sensitivity sweep: the bound a real receiver approaches.

It is told what the channel did (NAME.json, written by make_ccsds_qpsk_recording.py
--truth): the carrier's offset and phase and each symbol's instant. It removes the carrier
exactly, applies the matched root-raised-cosine filter at each symbol's instant and decodes
with libfec (ccsds_libfec.py). What it loses is the noise alone.

    /usr/bin/python3 coherent_ccsds_receiver.py NAME.wav NAME.cadu [NAME.json]

Prints "frames N of M".
"""
import json
import os
import sys
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ccsds_libfec  # noqa: E402


def rrc_pulse(t, alpha):
    """Root-raised-cosine impulse response at t symbols from its centre."""
    t = np.asarray(t, dtype=np.float64)
    h = np.empty_like(t)
    centre = np.abs(t) < 1e-9
    edge = np.abs(np.abs(t) - 1 / (4 * alpha)) < 1e-9
    rest = ~(centre | edge)
    h[centre] = 1 - alpha + 4 * alpha / np.pi
    h[edge] = alpha / np.sqrt(2) * ((1 + 2 / np.pi) * np.sin(np.pi / (4 * alpha)) + (1 - 2 / np.pi) * np.cos(np.pi / (4 * alpha)))
    x = t[rest]
    h[rest] = (np.sin(np.pi * x * (1 - alpha)) + 4 * alpha * x * np.cos(np.pi * x * (1 + alpha))) / (np.pi * x * (1 - (4 * alpha * x) ** 2))
    return h


def read_wav(path):
    with wave.open(path, "rb") as w:
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
    return pcm[0::2] + 1j * pcm[1::2]


def symbols(iq, truth, span=8):
    fs = truth["samplerate"]
    fine_rate = truth["fine_rate"]
    over = truth["over"]
    symbol_rate = fine_rate / over  # the transmitter's true symbol rate
    n = np.arange(len(iq))
    baseband = iq * np.exp(-1j * (2 * np.pi * truth["offset"] / fs * n + truth["phase0"]))

    k = np.arange(truth["n_symbols"])
    centres = (k * over + truth["span"] * over - truth["timing"]) * fs / fine_rate
    k = k[(centres >= 0) & (centres < len(iq))]
    centres = centres[k]
    sps = fs / symbol_rate
    reach = int(np.ceil(span * sps))
    out = np.zeros(len(k), dtype=np.complex128)
    chunk = 16384
    for first in range(0, len(k), chunk):
        c = centres[first: first + chunk]
        base = np.floor(c).astype(np.int64)
        taps = base[:, None] + np.arange(-reach, reach + 1)[None, :]
        valid = (taps >= 0) & (taps < len(iq))
        weights = rrc_pulse((c[:, None] - taps) / sps, truth["alpha"]) * valid
        out[first: first + chunk] = np.sum(baseband[np.clip(taps, 0, len(iq) - 1)] * weights, axis=1)
    return out


def main():
    wav, cadu = sys.argv[1], sys.argv[2]
    truth_path = sys.argv[3] if len(sys.argv) > 3 else os.path.splitext(wav)[0] + ".json"
    truth = json.load(open(truth_path))
    found = ccsds_libfec.count_frames(symbols(read_wav(wav), truth), cadu)
    print("frames %d of %d" % (found, len(ccsds_libfec.expected_frames(cadu))))


if __name__ == "__main__":
    main()
