#!/usr/bin/env python3
"""Input samples per second of GNU Radio's rational_resampler_ccf at 6/125 (its designed
taps), vector source to null sink, for comparison with BM_Resampler6Over125_Ours."""
import time

import numpy as np
from gnuradio import blocks, filter as grfilter, gr

N = 50_000_000
x = (np.cos(0.01 * np.arange(8192)) + 1j * np.sin(0.01 * np.arange(8192))).astype(np.complex64)
tb = gr.top_block()
src = blocks.vector_source_c(x.tolist(), True)
head = blocks.head(gr.sizeof_gr_complex, N)
rs = grfilter.rational_resampler_ccf(6, 125)
tb.connect(src, head, rs, blocks.null_sink(gr.sizeof_gr_complex))
t = time.perf_counter()
tb.run()
dt = time.perf_counter() - t
print(f"rational_resampler_ccf 6/125: {N / dt / 1e6:.1f} Msamples/s (input)")
