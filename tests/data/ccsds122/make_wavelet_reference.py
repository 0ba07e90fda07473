#!/usr/bin/env python3
"""Writes wavelet_reference.txt: the float 9/7 analysis of a few lines and of one small
image, computed with PyWavelets' bior4.4 (the same CDF 9/7 filters, whole-sample
symmetric extension 'reflect'). pywt's output carries two extra leading coefficients;
coefficient j of ours is its j + 2.

    python3 make_wavelet_reference.py > wavelet_reference.txt   (needs python3-pywt)
"""
import numpy as np
import pywt


def analyse(line):
    low, high = pywt.dwt(np.asarray(line, dtype=np.float64), 'bior4.4', mode='reflect')
    half = len(line) // 2
    return low[2:2 + half], high[2:2 + half]


def transform2d(image, levels):
    out = np.array(image, dtype=np.float64)
    rows, cols = out.shape
    for level in range(levels):
        r, c = rows >> level, cols >> level
        for y in range(r):
            low, high = analyse(out[y, :c])
            out[y, :c] = np.concatenate([low, high])
        for x in range(c):
            low, high = analyse(out[:r, x])
            out[:r, x] = np.concatenate([low, high])
    return out


def numbers(values):
    return ' '.join('%.9g' % v for v in values)


rng = np.random.default_rng(122)
for n in (8, 10, 16, 30, 64):
    line = np.round(rng.normal(0, 300, n) + np.linspace(-500, 800, n))
    low, high = analyse(line)
    print('line', n, numbers(line))
    print('low', numbers(low))
    print('high', numbers(high))

rows, cols = 24, 40
yy, xx = np.mgrid[0:rows, 0:cols]
image = np.round(2000 + 900 * np.sin(xx / 5.0) * np.cos(yy / 7.0) + rng.integers(0, 64, (rows, cols)))
print('image', rows, cols, numbers(image.ravel()))
print('levels3', numbers(transform2d(image, 3).ravel()))
