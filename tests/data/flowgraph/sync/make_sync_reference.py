#!/usr/bin/python3
# Reference data for the carrier-loop, clock-recovery and CADU block tests.
#
# Inputs are made here with numpy; the loop outputs come from GNU Radio 3.10
# (costas_loop_cc, clock_recovery_mm_cc), which CI does not install. Run with the system
# Python that has GNU Radio: /usr/bin/python3 make_sync_reference.py
import numpy as np
from gnuradio import gr, blocks, digital

rng = np.random.default_rng(20261214)
here = __file__.rsplit('/', 1)[0] if '/' in __file__ else '.'


def run_gr(block, data, outputs):
    tb = gr.top_block()
    src = blocks.vector_source_c(data.astype(np.complex64).tolist(), False)
    sinks = [blocks.vector_sink_c() if kind == 'c' else blocks.vector_sink_f() for kind in outputs]
    tb.connect(src, block)
    for i, s in enumerate(sinks):
        tb.connect((block, i), s)
    tb.run()
    return [np.array(s.data()) for s in sinks]


# --- Costas loops: PSK at one sample per symbol, a carrier offset and a little noise.
for order, offset in ((2, 0.01), (4, -0.02), (8, 0.005)):
    n = 3000
    sym = np.exp(1j * (2 * np.pi * rng.integers(0, order, n) / order + (np.pi / 4 if order == 4 else 0)))
    x = sym * np.exp(1j * (offset * np.arange(n) + 0.3))
    x += 0.05 * (rng.standard_normal(n) + 1j * rng.standard_normal(n))
    x = x.astype(np.complex64)
    out, freq = run_gr(digital.costas_loop_cc(0.02, order, False), x, 'cf')
    x.tofile(f'{here}/costas{order}_in.cf32')
    out.astype(np.complex64).tofile(f'{here}/costas{order}_gr_out.cf32')
    freq.astype(np.float32).tofile(f'{here}/costas{order}_gr_freq.f32')


# --- Mueller and Müller: raised-cosine BPSK (an RRC pair, matched) at several sample rates,
# the transmitter clock 100 ppm fast, evaluated analytically at every sample instant.
def raised_cosine(t, beta=0.35):
    t = np.asarray(t, dtype=np.float64)
    den = 1 - (2 * beta * t) ** 2
    safe = np.abs(den) > 1e-8
    out = np.where(safe, np.sinc(t) * np.cos(np.pi * beta * t) / np.where(safe, den, 1), np.pi / 4 * np.sinc(1 / (2 * beta)))
    return out


with open(f'{here}/mm_reference.txt', 'w') as ref:
    ref.write('# sps symbols_out settled_omega evm (GNU Radio clock_recovery_mm_cc, last half)\n')
    for sps in (2.0, 2.5751, 4.0):
        nsym = 2000
        bits = rng.integers(0, 2, nsym) * 2 - 1
        period = sps * (1 - 100e-6)  # clock 100 ppm fast: symbols slightly closer together
        nsamp = int(nsym * period)
        t = np.arange(nsamp)
        x = np.zeros(nsamp)
        for k in range(nsym):
            lo, hi = int(k * period - 12 * sps), int(k * period + 12 * sps) + 1
            lo, hi = max(lo, 0), min(hi, nsamp)
            x[lo:hi] += bits[k] * raised_cosine((t[lo:hi] - k * period) / period)
        x = x + 0.02 * (rng.standard_normal(nsamp) + 1j * rng.standard_normal(nsamp))
        x = x.astype(np.complex64)
        mm = digital.clock_recovery_mm_cc(sps, 0.25 * 0.0087 ** 2, 0.5, 0.0087, 0.005)
        (y,) = run_gr(mm, x, 'c')
        tail = y[len(y) // 2:]
        evm = np.sqrt(np.mean(np.abs(tail - np.sign(tail.real)) ** 2))
        name = str(sps).replace('.', '_')
        x.tofile(f'{here}/mm_sps{name}_in.cf32')
        ref.write(f'{sps} {len(y)} {mm.omega():.6f} {evm:.5f}\n')


# --- CADUs: random frames, CCSDS-randomised (the LFSR below, x^8+x^7+x^5+x^3+1 from all
# ones), behind the attached sync marker, with noise bits in front.
def pn_sequence(n):
    # Bit recurrence of x^8 + x^7 + x^5 + x^3 + 1 on the output sequence, first byte all ones.
    s = [1] * 8
    while len(s) < 8 * n:
        k = len(s) - 8
        s.append(s[k + 7] ^ s[k + 5] ^ s[k + 3] ^ s[k])
    return np.packbits(np.array(s, dtype=np.uint8))


pn = pn_sequence(1020)
assert list(pn[:4]) == [0xFF, 0x48, 0x0E, 0xC0], pn[:4]
asm = np.array([0x1A, 0xCF, 0xFC, 0x1D], dtype=np.uint8)
frames = [np.concatenate([asm, rng.integers(0, 256, 1020, dtype=np.uint8)]) for _ in range(5)]
sent = [np.concatenate([f[:4], f[4:] ^ pn]) for f in frames]
lead = rng.integers(0, 2, 77, dtype=np.uint8)
stream = np.concatenate([lead] + [np.unpackbits(s) for s in sent])
np.packbits(np.concatenate([stream, np.zeros(3, dtype=np.uint8)])).tofile(f'{here}/cadu_stream.bin')
np.concatenate(frames).tofile(f'{here}/cadu_frames.bin')

# Bit errors: five in payloads (they survive derandomisation at the same places) and three
# in the third marker, which a synchroniser that has found the first must still accept.
errored = stream.copy()
flips = [77 + 32 + 100, 77 + 8192 + 500, 77 + 2 * 8192 + 1, 77 + 2 * 8192 + 2, 77 + 2 * 8192 + 30,
         77 + 3 * 8192 + 4000, 77 + 4 * 8192 + 8191, 77 + 2 * 8192 + 5000]
expected = np.unpackbits(np.concatenate(frames))
for f in flips:
    errored[f] ^= 1
    pos = f - 77
    if pos % 8192 >= 32:  # marker bits come out as the marker itself
        expected[pos] ^= 1
np.packbits(np.concatenate([errored, np.zeros(3, dtype=np.uint8)])).tofile(f'{here}/cadu_stream_errors.bin')
np.packbits(expected).tofile(f'{here}/cadu_frames_errors.bin')
