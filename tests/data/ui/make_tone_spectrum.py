#!/usr/bin/python3
# Makes tone_8192.f32: the power spectrum, in dB, of a complex tone in weak noise, as a
# spectrum display shows it (8192 bins, windowed, centre frequency in the middle), computed
# by numpy. The tone sits at bin 2300 of the shifted spectrum.
#   /usr/bin/python3 make_tone_spectrum.py
import numpy as np

N = 8192
TONE_BIN = 2300
rng = np.random.default_rng(44)
n = np.arange(N)
freq = (TONE_BIN - N // 2) / N  # cycles per sample
samples = np.exp(2j * np.pi * freq * n) + 1e-3 * (rng.standard_normal(N) + 1j * rng.standard_normal(N))
window = np.hanning(N)
spectrum = np.fft.fftshift(np.fft.fft(samples * window)) / np.sum(window)
db = 20 * np.log10(np.abs(spectrum) + 1e-12)
assert int(np.argmax(db)) == TONE_BIN
db.astype('<f4').tofile('tone_8192.f32')
