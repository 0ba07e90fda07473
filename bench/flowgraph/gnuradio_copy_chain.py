#!/usr/bin/env python3
"""GNU Radio's null_source -> copy x4 -> null_sink moving the same amount as
BM_CopyChain4_Ours in bench_flowgraph (4000 buffers of 8192 floats per pass).

Development peer only (gnuradio is not installed in CI). Prints the rate in the
units Google Benchmark reports: items (floats) per second, bytes per second and
8192-sample buffers per second.

    /usr/bin/python3 bench/flowgraph/gnuradio_copy_chain.py [passes]
"""
import sys
import time

from gnuradio import blocks, gr

BUFFER_SAMPLES = 8192
BUFFERS = 4000


def one_pass():
    tb = gr.top_block()
    src = blocks.null_source(gr.sizeof_float)
    head = blocks.head(gr.sizeof_float, BUFFER_SAMPLES * BUFFERS)
    chain = [blocks.copy(gr.sizeof_float) for _ in range(4)]
    sink = blocks.null_sink(gr.sizeof_float)
    tb.connect(src, head, chain[0])
    for a, b in zip(chain, chain[1:]):
        tb.connect(a, b)
    tb.connect(chain[-1], sink)
    start = time.perf_counter()
    tb.run()
    return time.perf_counter() - start


def main():
    passes = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    one_pass()  # warm-up
    times = sorted(one_pass() for _ in range(passes))
    best = times[len(times) // 2]  # median
    items = BUFFER_SAMPLES * BUFFERS
    print(f"BM_CopyChain4_GnuRadio  {best * 1e3:.1f} ms  "
          f"items_per_second={items / best / 1e6:.1f}M/s  "
          f"bytes_per_second={items * 4 / best / 1e9:.2f}G/s  "
          f"buffers/s={BUFFERS / best / 1e3:.1f}k/s")


if __name__ == "__main__":
    main()
