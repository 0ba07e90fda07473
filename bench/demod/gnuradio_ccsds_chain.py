#!/usr/bin/python3
"""GNU Radio 3.10 + libfec peer of the sensitivity sweep: a plain receiver of the generic
CCSDS QPSK link, built from GNU Radio's own blocks and decoded by libfec.

WAV (I left, Q right) -> [rotator: the carrier offset removed, when given] -> agc_cc ->
root-raised-cosine matched filter (fir_filter_ccf, 11 symbols long) -> costas_loop_cc
(order 4, at the sample rate, as our chain) -> symbol_sync_cc (Gardner) -> symbols, then
ccsds_libfec.py: viterbi27 over each of the four carrier phases, the sync marker, the
derandomiser and RS(255,223) x 4.

    /usr/bin/python3 gnuradio_ccsds_chain.py NAME.wav NAME.cadu --symbolrate 250000
        --alpha 0.35 [--costas-bw 0.002] [--shift -3000]

--shift moves the spectrum by that many Hz before the loop (minus the carrier offset).
Prints "frames N of M".
"""
import argparse
import math
import os
import sys

import numpy as np
from gnuradio import analog, blocks, digital, filter, gr
from gnuradio.filter import firdes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ccsds_libfec  # noqa: E402


class Chain(gr.top_block):
    def __init__(self, path, samplerate, symbolrate, alpha, costas_bw, shift, clock_bw):
        gr.top_block.__init__(self)
        sps = samplerate / symbolrate
        src = blocks.wavfile_source(path, False)
        to_complex = blocks.float_to_complex()
        self.connect((src, 0), (to_complex, 0))
        self.connect((src, 1), (to_complex, 1))
        head = to_complex
        if shift:
            rotator = blocks.rotator_cc(2 * math.pi * shift / samplerate)
            self.connect(head, rotator)
            head = rotator
        agc = analog.agc_cc(0.01, 1.0, 1.0)
        agc.set_max_gain(65536)
        ntaps = int(11 * sps) | 1
        rrc = filter.fir_filter_ccf(1, firdes.root_raised_cosine(1.0, samplerate, symbolrate, alpha, ntaps))
        costas = digital.costas_loop_cc(costas_bw, 4)
        sync = digital.symbol_sync_cc(digital.TED_GARDNER, sps, clock_bw, 1.0, 1.0, 1.5, 1)
        self.sink = blocks.vector_sink_c()
        self.connect(head, agc, rrc, costas, sync, self.sink)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("wav")
    ap.add_argument("cadu")
    ap.add_argument("--samplerate", type=float, default=1e6)
    ap.add_argument("--symbolrate", type=float, default=250e3)
    ap.add_argument("--alpha", type=float, default=0.35)
    ap.add_argument("--costas-bw", type=float, default=0.002, help="radians per sample")
    ap.add_argument("--clock-bw", type=float, default=0.005, help="symbol clock loop, per symbol")
    ap.add_argument("--shift", type=float, default=0.0, help="Hz added before the loop")
    args = ap.parse_args()

    chain = Chain(args.wav, args.samplerate, args.symbolrate, args.alpha, args.costas_bw, args.shift, args.clock_bw)
    chain.run()
    symbols = np.array(chain.sink.data(), dtype=np.complex64)
    found = ccsds_libfec.count_frames(symbols, args.cadu)
    print("frames %d of %d" % (found, len(ccsds_libfec.expected_frames(args.cadu))))


if __name__ == "__main__":
    main()
