#!/usr/bin/env python3
"""Writes reference.json, the outside reference data of the dsp tests.

Made with Debian's gnuradio 3.10 (window and filter designs, the GFSK chain) and
numpy/scipy (FIR, decimating FIR, power spectra, soft symbols). CI has no GNU Radio,
so the output is committed; rerun with /usr/bin/python3 after changing a case.
"""
import json
import math

import numpy as np
from scipy import signal
from gnuradio import blocks, analog, filter as grfilter, gr
from gnuradio.fft import window
from gnuradio.filter import firdes

W = window


def floats(v):
    return [float(np.float32(x)) for x in v]


def complexes(v):
    return [[float(np.float32(np.real(x))), float(np.float32(np.imag(x)))] for x in v]


ref = {"windows": [], "designs": [], "max_attenuation": []}

# --- windows -----------------------------------------------------------------------------
for n in (1, 2, 7, 64, 101):
    for name, fn in (("hamming", W.hamming), ("hann", W.hann), ("blackman", W.blackman),
                     ("rectangular", W.rectangular), ("bartlett", W.bartlett), ("flattop", W.flattop)):
        if n == 1 and name not in ("rectangular",):
            continue  # one point divides by M = 0: not a value to compare
        ref["windows"].append({"kind": name, "ntaps": n, "taps": floats(fn(n))})
    for atten in (61, 67, 74, 92):
        if n > 1:
            ref["windows"].append({"kind": "blackman_harris", "ntaps": n, "atten": atten,
                                   "taps": floats(W.blackman_harris(n, atten))})
    for beta in (0.0, 3.5, 7.0, 12.0):
        ref["windows"].append({"kind": "kaiser", "ntaps": n, "beta": beta, "taps": floats(W.kaiser(n, beta))})
for c in ((0.5, 0.5, 0.0), (0.3, 0.4, 0.2, 0.1), (0.2, 0.3, 0.25, 0.15, 0.1)):
    ref["windows"].append({"kind": "coswindow", "ntaps": 33, "coefficients": list(c),
                           "taps": floats(W.coswindow(33, *c))})
for t in range(8):
    for normalize in (False, True):
        ref["windows"].append({"kind": "build", "type": t, "ntaps": 45, "beta": 5.0, "normalize": normalize,
                               "taps": floats(W.build(t, 45, 5.0, normalize))})
    ref["max_attenuation"].append({"type": t, "beta": 7.0, "value": W.max_attenuation(t, 7.0)})

# --- designs -----------------------------------------------------------------------------
def design(name, args, taps, is_complex=False):
    ref["designs"].append({"kind": name, "args": list(args),
                           "taps": complexes(taps) if is_complex else floats(taps)})

for wtype, beta in ((0, 6.76), (1, 6.76), (2, 6.76), (3, 6.76), (4, 5.0), (5, 6.76), (6, 6.76), (7, 6.76)):
    design("low_pass", (1.0, 48000, 5000, 2000, wtype, beta), firdes.low_pass(1.0, 48000, 5000, 2000, wtype, beta))
    design("high_pass", (2.0, 48000, 9000, 3000, wtype, beta), firdes.high_pass(2.0, 48000, 9000, 3000, wtype, beta))
    design("band_pass", (1.0, 48000, 3000, 9000, 2500, wtype, beta),
           firdes.band_pass(1.0, 48000, 3000, 9000, 2500, wtype, beta))
design("low_pass", (1.0, 48000, 5000, 1200, 0, 6.76), firdes.low_pass(1.0, 48000, 5000, 1200, 0, 6.76))

for lo, hi in ((-24000, 0), (0, 24000), (-3000, 5000), (1000, 2000)):
    design("complex_band_pass", (1.0, 48000, lo, hi, 1500, 0, 6.76),
           firdes.complex_band_pass(1.0, 48000, lo, hi, 1500, 0, 6.76), True)
for gain, fs, rs, alpha, n in ((1.0, 4.0, 1.0, 0.35, 31), (1.0, 2.5751, 1.0, 0.5, 64), (2.0, 4.0, 1.0, 1.0, 32),
                               (1.0, 6e6, 2.2e6, 0.35, 361), (1.0, 8.0, 1.0, 0.25, 33)):
    design("root_raised_cosine", (gain, fs, rs, alpha, n), firdes.root_raised_cosine(gain, fs, rs, alpha, n))
for gain, sps, bt, n in ((1.0, 2.0, 0.35, 8), (1.0, 2.0, 0.5, 4), (1.0, 4.0, 0.3, 33), (2.5, 10.0, 0.5, 41)):
    design("gaussian", (gain, sps, bt, n), firdes.gaussian(gain, sps, bt, n))
for n, wtype in ((31, 3), (65, 0), (19, 4)):
    design("hilbert", (n, wtype, 6.76), firdes.hilbert(n, wtype, 6.76))
for i, d, fbw in ((2, 1, 0.4), (3, 2, 0.4), (1, 5, 0.4), (3, 10, 0.45), (5, 3, 0.35)):
    design("resampler", (i, d, fbw), grfilter.rational_resampler_fff(i, d, [], fbw).taps())

# --- FIR and decimating FIR against scipy ------------------------------------------------
rng = np.random.default_rng(16)
x = (rng.standard_normal(1500) + 1j * rng.standard_normal(1500)).astype(np.complex64)
xr = rng.standard_normal(1500).astype(np.float32)
taps = rng.standard_normal(37).astype(np.float32)
ref["fir"] = {
    "taps": floats(taps),
    "input": complexes(x),
    "input_real": floats(xr),
    "output": complexes(signal.lfilter(taps.astype(np.float64), 1, x.astype(np.complex128))),
    "output_real": floats(signal.lfilter(taps.astype(np.float64), 1, xr.astype(np.float64))),
    "decimation": 5,
}

# --- GFSK: Gaussian taps convolved with [1, 1], x2 interpolating FIR, frequency modulator --
sens, bt, ntaps = 0.7, 0.35, 8
gtaps = np.convolve(np.array(firdes.gaussian(1.0, 2.0, bt, ntaps)), np.array([1.0, 1.0]))
symbols = [float(v) for v in rng.choice([-1.0, 1.0], 200)]
tb = gr.top_block()
src = blocks.vector_source_f(symbols)
interp = grfilter.interp_fir_filter_fff(2, gtaps.tolist())
fm = analog.frequency_modulator_fc(sens)
sink = blocks.vector_sink_c()
tb.connect(src, interp, fm, sink)
tb.run()
ref["gfsk"] = {"sensitivity": sens, "bt": bt, "ntaps": ntaps, "symbols": symbols,
               "taps": floats(gtaps), "output": complexes(sink.data())}

# --- power spectrum ------------------------------------------------------------------------
def nuttall(n, N):
    a = (0.355768, 0.487396, 0.144232, 0.012604)
    return sum(((-1) ** k) * a[k] * math.cos((2.0 * k) * math.pi * n / N) for k in range(4))

size, used = 256, 200
t = np.arange(1000)
sig = (np.exp(2j * np.pi * 0.1 * t) + 0.01 * (rng.standard_normal(1000) + 1j * rng.standard_normal(1000))).astype(np.complex64)
win = np.array([(-1 if i % 2 == 0 else 1) * nuttall(i, used - 1) for i in range(used)])
spectra = []
for p in (0, used, 2 * used, 3 * used):
    X = np.fft.fft(sig[p:p + used].astype(np.complex128) * win, n=size)
    spectra.append(floats(10 * np.log10(np.abs(X / size) ** 2)))
ref["spectrum"] = {"size": size, "samplerate": used * 10, "rate": 10, "input": complexes(sig), "spectra": spectra}

# --- soft symbols ------------------------------------------------------------------------
def points(kind):
    r2 = 1.4142135
    h = 0.70710677
    if kind == 0:
        return np.array([-1, 1], dtype=complex), 1.0, 50.0, 1.0
    if kind == 1:
        return np.array([-r2 - 1j * r2, r2 - 1j * r2, -r2 + 1j * r2, r2 + 1j * r2]), 3.0, 50.0, 1.0
    if kind == 3:
        return np.array([-1j, -h + 1j * h, h - 1j * h, 1j, -h - 1j * h, -1, 1, h + 1j * h]), 1.0, 50.0, 1.0
    if kind == 4:
        # 16APSK with the default ring ratio 2.57: ring (0 inner, 1 outer) and step k of each index.
        layout = [(0, 2.5), (0, 1.5), (0, 3.5), (0, 0.5), (1, 8.5), (1, 3.5), (1, 9.5), (1, 2.5),
                  (1, 6.5), (1, 5.5), (1, 11.5), (1, 0.5), (1, 7.5), (1, 4.5), (1, 10.5), (1, 1.5)]
        c = math.sqrt(4 / (3 * 2.57 ** 2 + 1))
        radius, n = (c / 2, 2.57 * c / 2), (4, 12)
        return np.array([100 * radius[r] * np.exp(2j * math.pi * k / n[r]) for r, k in layout]), 100.0, 1.0, 0.53
    raise ValueError(kind)

def llr(kind, s, noise):
    pts, scale, soft_scale, gain = points(kind)
    bits = int(round(math.log2(len(pts))))
    s = s * scale * gain
    d = np.abs(s - pts) ** 2
    w = np.exp(np.maximum(-d / (2 * noise), -50))
    out = []
    for b in range(bits):
        one = sum(w[i] for i in range(len(pts)) if (i >> b) & 1)
        zero = sum(w[i] for i in range(len(pts)) if not (i >> b) & 1)
        out.append(soft_scale * (math.log(one) - math.log(zero)))
    q = pts[int(np.argmin(d))]
    return out[::-1], float(np.angle(s * np.conj(q)))

soft = []
for kind in (0, 1, 3, 4):
    for _ in range(40):
        s = complex(*(rng.uniform(-0.8, 0.8, 2)))
        for noise in (1.0, 0.3):
            v, ph = llr(kind, s, noise)
            soft.append({"kind": kind, "sample": [float(np.float32(s.real)), float(np.float32(s.imag))],
                         "noise": noise, "llr": v, "phase": ph})
ref["soft"] = soft

with open("reference.json", "w") as f:
    json.dump(ref, f, separators=(",", ":"))
