#!/usr/bin/python3
"""Reference outputs of GNU Radio for the flowgraph utility blocks' tests.

Writes, next to this script:
  utils_input.cf32          512 complex samples: a chirp with a few phase jumps in noise
  utils_quad_demod.f32      analog.quadrature_demod_cf(0.5) of the input (our gain 2)
  utils_rotator.cf32        blocks.rotator_cc(2*pi*0.1234) of the input

Run with GNU Radio 3.10 installed (Debian: gnuradio); CI only reads the files.
"""
import os
import numpy as np
from gnuradio import gr, blocks, analog

here = os.path.dirname(os.path.abspath(__file__))
rng = np.random.default_rng(24)
n = 512
t = np.arange(n)
phase = 0.002 * t * t / 2 + np.where(t > 300, 1.0, 0.0)
x = (1.5 * np.exp(1j * phase) + 0.2 * (rng.standard_normal(n) + 1j * rng.standard_normal(n))).astype(np.complex64)


def run(block, out_type):
    tb = gr.top_block()
    src = blocks.vector_source_c(x.tolist())
    snk = blocks.vector_sink_f() if out_type == 'f' else blocks.vector_sink_c()
    tb.connect(src, block, snk)
    tb.run()
    return np.array(snk.data(), dtype=np.float32 if out_type == 'f' else np.complex64)


x.tofile(os.path.join(here, 'utils_input.cf32'))
run(analog.quadrature_demod_cf(0.5), 'f').tofile(os.path.join(here, 'utils_quad_demod.f32'))
run(blocks.rotator_cc(2 * np.pi * 0.1234), 'c').tofile(os.path.join(here, 'utils_rotator.cf32'))
