#!/usr/bin/env python3
"""Writes agc_reference.json: GNU Radio 3.10's analog.agc_cc and agc_ff run sample by sample
over a fixed input, for the flowgraph AGC tests. CI has no GNU Radio, so the output is
committed; rerun with /usr/bin/python3 after changing a case.
"""
import json

import numpy as np
from gnuradio import analog, blocks, gr

rng = np.random.default_rng(23)
n = 900
# A burst that jumps in level, so the loop has to both rise and fall.
env = np.concatenate([np.full(300, 0.05), np.full(300, 3.0), np.full(300, 0.4)])
xc = ((rng.standard_normal(n) + 1j * rng.standard_normal(n)) * env).astype(np.complex64)
xf = (rng.standard_normal(n) * env).astype(np.float32)


def agc(make, rate, ref, gain, max_gain):
    b = make(rate, ref, gain)
    b.set_max_gain(max_gain)
    return b


def run(block, data, src, sink):
    tb = gr.top_block()
    s, k = src(data.tolist(), False), sink()
    tb.connect(s, block, k)
    tb.run()
    return np.array(k.data())


cases = []
for rate, ref, gain, max_gain in ((1e-2, 1.0, 1.0, 65536.0), (1e-3, 0.5, 4.0, 10.0), (5e-3, 2.0, 1.0, 0.0)):
    yc = run(agc(analog.agc_cc, rate, ref, gain, max_gain), xc, blocks.vector_source_c, blocks.vector_sink_c)
    yf = run(agc(analog.agc_ff, rate, ref, gain, max_gain), xf, blocks.vector_source_f, blocks.vector_sink_f)
    cases.append({"rate": rate, "reference": ref, "gain": gain, "max_gain": max_gain,
                  "output_c": [[float(v.real), float(v.imag)] for v in yc.astype(np.complex64)],
                  "output_f": [float(v) for v in yf.astype(np.float32)]})

out = {"input_c": [[float(v.real), float(v.imag)] for v in xc], "input_f": [float(v) for v in xf], "cases": cases}
with open("agc_reference.json", "w") as f:
    json.dump(out, f, separators=(",", ":"))
