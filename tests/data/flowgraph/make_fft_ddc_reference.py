#!/usr/bin/python3
"""Reference output of the FFT down-converter's channel for its tests, by direct convolution.

Writes, next to this script:
  fft_ddc_output.cf32   the channel at 100.1 MHz, 30 kHz wide, decimation 12, of the input
                        below (centre 100 MHz, 1 Msps): np.convolve with the complex band-pass
                        taps, turned down to 0 Hz and decimated

The input is not stored: the test builds it from the same formula (two blocks of 18368
samples and one more, so that two blocks are filtered). Needs python3-numpy; CI only reads
the file.
"""
import os
import numpy as np

here = os.path.dirname(os.path.abspath(__file__))

FS = 1e6
CENTRE = 100e6
FREQ = 100.1e6
BW = 30e3
DEC = 12
HALF = 7200
BETA = 14.298204980577083
SAMPLES_PER_FFT = 18368
N = 2 * SAMPLES_PER_FFT + 1


def test_input():
    n = np.arange(N, dtype=np.float64)
    x = (np.exp(2j * np.pi * 0.1 * n) * (1 + 0.3 * np.cos(2 * np.pi * 0.0007 * n))
         + 0.5 * np.exp(-2j * np.pi * 0.23 * n)
         + 0.2 * np.exp(1j * np.pi * 1e-6 * n * n))
    return x.astype(np.complex64)


def band_pass_taps():
    j = np.arange(2 * HALF + 1)
    m = j - HALF
    x = j / HALF - 1
    w = np.i0(BETA * np.sqrt(np.maximum(0.0, 1 - x * x))) / np.i0(BETA)
    fc = 0.5 * BW
    h = np.where(m == 0, 2 * fc / FS, np.sin(2 * np.pi * m * fc / FS) / (np.pi * np.where(m == 0, 1, m)) * w)
    h = h.astype(np.float32).astype(np.float64)
    phi = 2 * np.pi * (FREQ - CENTRE) / FS
    return (h * np.exp(1j * j * phi)).astype(np.complex64)


x = test_input().astype(np.complex128)
c = band_pass_taps().astype(np.complex128)
y = np.convolve(x, c)[:2 * SAMPLES_PER_FFT]
theta = 2 * np.pi * (CENTRE - FREQ) / FS
step = np.complex64(np.cos(theta) + 1j * np.sin(theta))  # the rotator's factor is single precision
y = y * np.exp(1j * np.angle(np.complex128(step)) * np.arange(len(y)))
y[DEC - 1::DEC].astype(np.complex64).tofile(os.path.join(here, 'fft_ddc_output.cf32'))
