#!/usr/bin/python3
# Reference data for the demodulator and modulator chain tests, made with numpy only:
#   /usr/bin/python3 make_chain_reference.py
#
# psk_qpsk.ci16     RRC QPSK (roll-off 0.35) at 6 MS/s and 2.33 Msym/s (2.5751 samples per
#                   symbol), carrier offset and white noise; interleaved int16 I/Q, 1/8192 scale.
# psk_reference.txt the offset in Hz and the SNR at the ideal matched-filter sampling points.
# gmskN_phase.f32   GMSK (BT 0.35, N samples per symbol, π/2 per symbol) of gmsk_symbols.f32:
#                   the phase step from each output sample to the next, radians. The same as
#                   GNU Radio 3.10's digital.gmsk_mod(N, 0.35) gives, checked to 1e-6.
import numpy as np

rng = np.random.default_rng(20261214)
here = __file__.rsplit('/', 1)[0] if '/' in __file__ else '.'


def rrc(t, beta):
    # Root-raised-cosine pulse, t in symbols, unit energy per symbol period.
    t = np.asarray(t, dtype=np.float64)
    out = np.empty_like(t)
    zero = np.abs(t) < 1e-9
    sing = np.abs(np.abs(4 * beta * t) - 1) < 1e-9
    reg = ~(zero | sing)
    tr = t[reg]
    out[reg] = (np.sin(np.pi * tr * (1 - beta)) + 4 * beta * tr * np.cos(np.pi * tr * (1 + beta))) / (np.pi * tr * (1 - (4 * beta * tr) ** 2))
    out[zero] = 1 - beta + 4 * beta / np.pi
    out[sing] = beta / np.sqrt(2) * ((1 + 2 / np.pi) * np.sin(np.pi / (4 * beta)) + (1 - 2 / np.pi) * np.cos(np.pi / (4 * beta)))
    return out


# --- PSK chains.
fs, rs, beta = 6e6, 2.33e6, 0.35
sps = fs / rs
offset_hz = 30e3
esn0_db = 15.0
nsamp = 36000
nsym = int(nsamp / sps) + 20
sym = (rng.integers(0, 2, nsym) * 2 - 1 + 1j * (rng.integers(0, 2, nsym) * 2 - 1)) / np.sqrt(2)
n = np.arange(nsamp)
x = np.zeros(nsamp, dtype=np.complex128)
span = 16
for k in range(nsym):
    c = (k - 10) * sps
    lo, hi = max(int(c - span * sps), 0), min(int(c + span * sps) + 1, nsamp)
    if lo < hi:
        x[lo:hi] += sym[k] * rrc((n[lo:hi] - c) / sps, beta)
# Per-sample pulse energy: the symbol energy a matched filter collects.
tp = np.arange(-span * sps, span * sps + 1) / sps
es = np.sum(rrc(tp, beta) ** 2)
sigma2 = es / 10 ** (esn0_db / 10)  # complex noise power per sample
noise = np.sqrt(sigma2 / 2) * (rng.standard_normal(nsamp) + 1j * rng.standard_normal(nsamp))
x = (x + noise) * np.exp(1j * (2 * np.pi * offset_hz / fs * n + 0.7))
x *= 1.0
iq = np.empty(2 * nsamp, dtype=np.int16)
iq[0::2] = np.round(x.real * 8192)
iq[1::2] = np.round(x.imag * 8192)
iq.tofile(f'{here}/psk_qpsk.ci16')
with open(f'{here}/psk_reference.txt', 'w') as f:
    f.write('# samplerate symbolrate offset_hz snr_db\n')
    f.write(f'{fs:.0f} {rs:.0f} {offset_hz:.1f} {esn0_db:.2f}\n')


# --- GMSK as GNU Radio's gmsk_mod makes it: Gaussian taps (firdes.gaussian's formula) over
# 4 symbols, convolved with the symbol's rectangle of sps ones, interpolation by sps, then a
# phase accumulator turning (π/2) / sps per unit (π/2 per symbol).
def gaussian(gain, spb, bt, ntaps):
    t = np.arange(ntaps) + 1 - 0.5 * ntaps
    x = (2 * np.pi * bt / np.sqrt(np.log(2)) / spb) * t
    taps = np.exp(-0.5 * x * x)
    return gain * taps / taps.sum()


symbols = (rng.integers(0, 2, 300) * 2 - 1).astype(np.float32)
symbols.tofile(f'{here}/gmsk_symbols.f32')
for sps in (2, 4):
    taps = np.convolve(gaussian(1.0, sps, 0.35, 4 * sps), np.ones(sps))
    up = np.zeros(sps * len(symbols))
    up[0::sps] = symbols
    shaped = np.convolve(up, taps)[:len(up)]
    phase = np.cumsum(shaped * (np.pi / 2) / sps)
    np.diff(phase).astype(np.float32).tofile(f'{here}/gmsk{sps}_phase.f32')
