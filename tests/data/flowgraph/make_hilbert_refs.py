#!/usr/bin/python3
"""Reference data of the Hilbert transform block, made with numpy and SciPy.

The taps are the ideal Hilbert response 2/(pi k) at odd k, Hamming-windowed
(scipy.signal.windows.hamming, symmetric) and scaled so that |H| = 1 at a quarter of the
sample rate (scipy.signal.freqz). The block's output m is x[m - d] + j * y[m - 1] with
y = lfilter(taps, 1, x) and d = (ntaps + 1) / 2.

Writes, next to this script:
  hilbert_taps31.f32, hilbert_taps65.f32   the taps
  hilbert_input.f32                        300 real samples: two tones and noise
  hilbert_out65.cf32                       the block's expected output for 65 taps
"""
import os
import numpy as np
from scipy import signal

here = os.path.dirname(os.path.abspath(__file__))


def taps(n):
    h = (n - 1) // 2
    k = np.arange(n) - h
    ideal = np.zeros(n)
    odd = (k % 2) != 0
    ideal[odd] = 2.0 / (np.pi * k[odd])
    t = ideal * signal.windows.hamming(n, sym=True)
    _, resp = signal.freqz(t, worN=[np.pi / 2])
    return (t / np.abs(resp[0])).astype(np.float32)


for n in (31, 65):
    taps(n).tofile(os.path.join(here, 'hilbert_taps%d.f32' % n))

rng = np.random.default_rng(108)
t = np.arange(300)
x = (np.cos(2 * np.pi * 0.05 * t) + 0.5 * np.sin(2 * np.pi * 0.21 * t + 0.3) + 0.1 * rng.standard_normal(300)).astype(np.float32)
x.tofile(os.path.join(here, 'hilbert_input.f32'))

t65 = taps(65).astype(np.float64)
d = 33
y = signal.lfilter(t65, [1.0], x.astype(np.float64))
out = np.zeros(300, dtype=np.complex64)
out.real[d:] = x[:-d]
out.imag[1:] = y[:-1]
out.tofile(os.path.join(here, 'hilbert_out65.cf32'))
