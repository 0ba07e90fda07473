#!/usr/bin/env python3
"""Reference words for the N-bit unpackers, computed with numpy.unpackbits.

Writes input.bin (random bytes, fixed seed) and words_<N>.txt holding the N-bit words
(decimal, one per line) that the whole bit stream of input.bin splits into.
Run with the system python3 (python3-numpy): /usr/bin/python3 make_reference.py
"""
import numpy as np

rng = np.random.default_rng(20261214)
data = rng.integers(0, 256, size=1001, dtype=np.uint8)
data.tofile("input.bin")

bits = np.unpackbits(data)  # MSB first, as the unpackers read
for width in (10, 12, 13, 14, 16, 17, 18, 19, 20):
    count = len(bits) // width
    words = bits[: count * width].reshape(count, width).astype(np.uint64)
    weights = (1 << np.arange(width - 1, -1, -1, dtype=np.uint64))
    values = (words * weights).sum(axis=1)
    with open(f"words_{width}.txt", "w") as f:
        f.write("\n".join(str(int(v)) for v in values) + "\n")
