#!/usr/bin/python3
"""Two CCSDS QPSK links in one wideband recording, for the multi-VFO tests.

Runs the project's recording generator (resources/recordings/) twice with different seeds,
so the two links carry different frames, then moves them to their own carriers with numpy
and adds them:

    link_a  at  -250 kHz from the centre
    link_b  at  +250 kHz from the centre

    /usr/bin/python3 make_two_links.py OUT_DIR [--frames N] [--symbolrate R] [--esn0 DB]

Writes into OUT_DIR: two_links.wav (16-bit stereo, 1 MS/s), link_a.cadu and link_b.cadu (the
CADUs a correct receiver recovers from each link, as the generator wrote them).
"""
import argparse
import os
import shutil
import subprocess
import sys
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "..", "resources", "recordings", "make_ccsds_qpsk_recording.py")
RATE = 1_000_000
OFFSETS = {"link_a": -250e3, "link_b": 250e3}
SEEDS = {"link_a": 11, "link_b": 12}


def read_wav(path):
    with wave.open(path, "rb") as w:
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
    return (pcm[0::2] + 1j * pcm[1::2]) / 32768.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--frames", type=int, default=12)
    ap.add_argument("--symbolrate", type=float, default=200e3)
    # Each link brings its own noise over the whole band, so the mix has both floors.
    ap.add_argument("--esn0", type=float, default=12.0)
    args = ap.parse_args()

    parts = os.path.join(args.out, "parts")
    os.makedirs(parts, exist_ok=True)
    signals = {}
    for name in OFFSETS:
        subprocess.run([sys.executable, GENERATOR, "--seed", str(SEEDS[name]), "--frames", str(args.frames),
                        "--samplerate", str(RATE), "--symbolrate", str(args.symbolrate), "--esn0", str(args.esn0),
                        "--name", name, "--out", parts],
                       check=True, stdout=subprocess.DEVNULL)
        signals[name] = read_wav(os.path.join(parts, name + ".wav"))
        shutil.copy(os.path.join(parts, name + ".cadu"), os.path.join(args.out, name + ".cadu"))

    n = min(len(s) for s in signals.values())
    t = np.arange(n) / RATE
    mix = sum(signals[name][:n] * np.exp(2j * np.pi * OFFSETS[name] * t) for name in OFFSETS)
    scale = 0.2 * 32767 / np.sqrt(np.mean(np.abs(mix) ** 2))
    pcm = np.empty(2 * n, dtype="<i2")
    pcm[0::2] = np.clip(np.round(mix.real * scale), -32768, 32767)
    pcm[1::2] = np.clip(np.round(mix.imag * scale), -32768, 32767)
    with wave.open(os.path.join(args.out, "two_links.wav"), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


if __name__ == "__main__":
    main()
