#!/usr/bin/python3
"""GNU Radio 3.10 peer of BM_PskQpsk6Msps_Ours: the same chain (AGC, RRC matched filter of
31 taps, Costas loop of order 4, M&M clock recovery, soft bytes) over the same kind of
recording, 6 MS/s QPSK at 2 Msym/s in cf32. Prints input MS/s.

    /usr/bin/python3 gnuradio_psk_chain.py [recording.cf32]

Without an argument it reads the recording bench_demod leaves in the temporary directory
(run bench_demod first).
"""
import os
import sys
import tempfile
import time

from gnuradio import analog, blocks, digital, filter, gr
from gnuradio.filter import firdes

SAMPLERATE, SYMBOLRATE = 6e6, 2e6


class Chain(gr.top_block):
    def __init__(self, path):
        gr.top_block.__init__(self)
        src = blocks.file_source(gr.sizeof_gr_complex, path, False)
        agc = analog.agc_cc(0.01, 1.0, 1.0)
        agc.set_max_gain(65536)
        rrc = filter.fir_filter_ccf(1, firdes.root_raised_cosine(1.0, SAMPLERATE, SYMBOLRATE, 0.35, 31))
        costas = digital.costas_loop_cc(0.005, 4)
        sps = SAMPLERATE / SYMBOLRATE
        mm = digital.clock_recovery_mm_cc(sps, 0.25 * 0.0087 ** 2, 0.5, 0.0087, 0.005)
        to_float = blocks.complex_to_interleaved_char(False, 100.0)
        sink = blocks.null_sink(gr.sizeof_char)
        self.connect(src, agc, rrc, costas, mm, to_float, sink)


if __name__ == "__main__":
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(tempfile.gettempdir(), "tessary_bench_qpsk_6msps.cf32")
    samples = os.path.getsize(path) // 8
    best = None
    for _ in range(3):
        tb = Chain(path)
        start = time.perf_counter()
        tb.run()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print("GNU Radio PSK chain: %.2f MS/s (%d samples, best of 3: %.3f s)" % (samples / best / 1e6, samples, best))
