#!/usr/bin/python3
"""Writes gnuradio_reference.txt: what GNU Radio 3.10 makes of a few deterministic inputs,
for the carrier loop, gain control and SNR tests (CI has no GNU Radio, so the numbers are
committed). Run with /usr/bin/python3 make_gnuradio_reference.py.

Inputs (rebuilt by the tests from the same formulas):
- PSK of order M: symbol k is exp(j(2π s_k / M + 0.3)) with
  s_k = (k·k·7 + k·3 + (k >> 3)) mod M, turned by w·k (w = 0.01 rad/sample);
  the Costas loop (bandwidth 0.02) runs over 20000 samples; its final frequency is listed.
- AGC: x_k = 0.1·exp(j·0.05·k) for 20000 samples through agc_cc(1e-3, 1, 1) with maximum gain 65536;
  |y_k| at k = 0, 1000, 5000, 10000, 19999 is listed.
- SNR: QPSK with Gaussian noise from numpy (seed 1234) at 10 dB Es/N0, 20000 samples, written
  to snr_input.cf32; mpsk_snr_est_cc(SNR_EST_M2M4, 10000, 0.001) gives its final SNR.
"""
import os
import numpy as np
from gnuradio import gr, blocks, digital, analog

here = os.path.dirname(os.path.abspath(__file__))


def psk_input(order, n, w):
    k = np.arange(n, dtype=np.int64)
    s = (k * k * 7 + k * 3 + (k >> 3)) % order
    sym = np.exp(1j * (2 * np.pi * s / order + 0.3))
    return (sym * np.exp(1j * w * k)).astype(np.complex64)


def run(block, x, out_type=gr.sizeof_gr_complex):
    tb = gr.top_block()
    src = blocks.vector_source_c(x.tolist(), False)
    snk = blocks.vector_sink_c() if out_type == gr.sizeof_gr_complex else blocks.vector_sink_f()
    tb.connect(src, block, snk)
    tb.run()
    return np.array(snk.data())


lines = []
for order in (2, 4, 8):
    x = psk_input(order, 20000, 0.01)
    costas = digital.costas_loop_cc(0.02, order, False)
    run(costas, x)
    lines.append("COSTAS %d %.9g" % (order, costas.get_frequency()))

k = np.arange(20000)
x = (0.1 * np.exp(1j * 0.05 * k)).astype(np.complex64)
agc = analog.agc_cc(1e-3, 1.0, 1.0)
agc.set_max_gain(65536.0)
y = run(agc, x)
for i in (0, 1000, 5000, 10000, 19999):
    lines.append("AGC %d %.9g" % (i, abs(y[i])))

rng = np.random.default_rng(1234)
n = 8000
s = rng.integers(0, 4, n)
sym = np.exp(1j * (np.pi / 2 * s + np.pi / 4))
snr_db = 10.0
noise = (rng.standard_normal(n) + 1j * rng.standard_normal(n)) * np.sqrt(10 ** (-snr_db / 10) / 2)
xs = (sym + noise).astype(np.complex64)
xs.tofile(os.path.join(here, "snr_input.cf32"))
est = digital.mpsk_snr_est_cc(digital.SNR_EST_M2M4, 10000, 0.001)
run(est, xs)
lines.append("SNR_M2M4 %.9g" % est.snr())

with open(os.path.join(here, "gnuradio_reference.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
print("\n".join(lines))
