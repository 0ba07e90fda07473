#!/usr/bin/python3
"""The peers of BM_ExpressionComposite: the same 4-channel 16-bit product as
bench_products.cpp (sample (x*131 + y*71 + c*997) mod 65536 at column x, row y of channel c)
and the same formula, each channel scaled to 0..1 in float64, the result clamped to 0..1
(not-a-number as 0), scaled and truncated to 16 bits. Prints the seconds of one evaluation
and the sum of the output's samples, which must be ours.

    composite_peers.py numpy <side>               numpy, which runs on one thread
    composite_peers.py numexpr <side> <threads>   numexpr on that many threads, as numpy
                                                  users reach for it on large images"""
import sys
import time

import numpy as np

peer, side = sys.argv[1], int(sys.argv[2])
y, x = np.ogrid[0:side, 0:side]
c1, c2, c3, c4 = [((x * 131 + y * 71 + c * 997) % 65536).astype(np.uint16) for c in range(4)]

if peer == 'numpy':
    start = time.perf_counter()
    s1, s2, s3, s4 = (ch / 65535.0 for ch in (c1, c2, c3, c4))
    r = s1 * 0.35 + s2 * 0.25 + s3 * 0.25 + s4 * 0.15
    out = (np.clip(np.nan_to_num(r, nan=0.0), 0, 1) * 65535).astype(np.uint16)
    elapsed = time.perf_counter() - start
elif peer == 'numexpr':
    import numexpr as ne
    ne.set_num_threads(int(sys.argv[3]))
    start = time.perf_counter()
    r = ne.evaluate('(c1 / 65535.0) * 0.35 + (c2 / 65535.0) * 0.25 + (c3 / 65535.0) * 0.25 + (c4 / 65535.0) * 0.15')
    out = ne.evaluate('where(r == r, where(r < 0, 0.0, where(r > 1, 1.0, r)), 0.0) * 65535.0').astype(np.uint16)
    elapsed = time.perf_counter() - start
else:
    sys.exit('usage: composite_peers.py numpy|numexpr <side> [threads]')
print('%.6f %d' % (elapsed, int(out.sum(dtype=np.uint64))))
