#!/usr/bin/env python3
"""Turns the independent CCSDS code references into the compact fixtures the codings tests read.

Usage: make_reference.py <reference folder> <output folder>

The reference folder holds files made by implementations this project did not write:
  - ar4ja_r{1_2,2_3,4_5}_k{1024,4096,16384}.edges.gz and c2.edges.gz: the nine AR4JA
    parity-check matrices (punctured columns included) and the (8176,7156) matrix, from
    ldpc-toolbox (Rust, src/codes/ccsds.rs, commit 20837227). First line `rows cols ones`,
    then one sorted, 0-based `row col` pair per one.
  - short_{TC128,...,TM8192}.edges.gz: the telecommand and short telemetry codes from
    labrador-ldpc 1.2.1 (iter_paritychecks()). First line `name cols rows ones`.
  - short_*.codeword: labrador-ldpc's copy_encode() of the message whose byte i is
    (i * 37 + 11) & 0xFF, the n transmitted bits as hex.
  - turbo_enc_{223,446,892,1115}_r{0..3}.txt.gz: the deepspace-turbo encoder (C, commit
    7f26d3f) on the message whose bit i (most significant first) is bit 7 - i % 8 of byte
    (i / 8 * 37 + 11) & 0xFF; r0..r3 = rates 1/2, 1/3, 1/4, 1/6. First line the number of
    code bits, then the bits as '0'/'1', termination included.

Written here:
  - ldpc_matrices.txt: per matrix one line `name rows cols ones group hash...`: the rows are
    cut into groups of `group` rows and each hash is the 64-bit FNV-1a (offset basis
    0xcbf29ce484222325, prime 0x100000001b3) over the group's ones in sorted order, each one
    fed as its row and column, 32-bit little-endian. A mismatch names the rows to look at.
  - short_codewords.txt: per short code `name hex` (copied).
  - turbo_codewords.txt: per case `base rate bits hex` (bits packed most significant first,
    zero-padded to whole bytes).
"""
import gzip
import os
import struct
import sys

GROUP = 128
FNV_OFFSET = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3


def fnv_groups(rows, edges):
    hashes = [FNV_OFFSET] * ((rows + GROUP - 1) // GROUP)
    for r, c in edges:
        g = r // GROUP
        h = hashes[g]
        for byte in struct.pack('<II', r, c):
            h = ((h ^ byte) * FNV_PRIME) & 0xFFFFFFFFFFFFFFFF
        hashes[g] = h
    return hashes


def read_edges(path):
    with gzip.open(path, 'rt') as f:
        head = f.readline().split()
        edges = sorted(tuple(int(x) for x in line.split()) for line in f if line.strip())
    return head, edges


def main():
    src, dst = sys.argv[1], sys.argv[2]
    os.makedirs(dst, exist_ok=True)

    lines = []
    ar4ja = [f'ar4ja_r{r}_k{k}' for r in ('1_2', '2_3', '4_5') for k in (1024, 4096, 16384)]
    for name in ar4ja + ['c2']:
        head, edges = read_edges(os.path.join(src, name + '.edges.gz'))
        rows, cols, ones = (int(x) for x in head)
        assert ones == len(edges)
        lines.append(' '.join([name, str(rows), str(cols), str(ones), str(GROUP)] + ['%016x' % h for h in fnv_groups(rows, edges)]))
    shorts = ['TC128', 'TC256', 'TC512', 'TM1280', 'TM1536', 'TM2048', 'TM5120', 'TM6144', 'TM8192']
    for name in shorts:
        head, edges = read_edges(os.path.join(src, f'short_{name}.edges.gz'))
        cols, rows, ones = (int(x) for x in head[1:])
        assert ones == len(edges)
        lines.append(' '.join([name, str(rows), str(cols), str(ones), str(GROUP)] + ['%016x' % h for h in fnv_groups(rows, edges)]))
    with open(os.path.join(dst, 'ldpc_matrices.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')

    with open(os.path.join(dst, 'short_codewords.txt'), 'w') as f:
        for name in shorts:
            with open(os.path.join(src, f'short_{name}.codeword')) as c:
                f.write(f'{name} {c.read().strip()}\n')

    with open(os.path.join(dst, 'turbo_codewords.txt'), 'w') as f:
        for base in (223, 446, 892, 1115):
            for rate in range(4):
                with gzip.open(os.path.join(src, f'turbo_enc_{base}_r{rate}.txt.gz'), 'rt') as t:
                    nbits = int(t.readline())
                    bits = t.readline().strip()
                assert len(bits) == nbits
                padded = bits + '0' * (-nbits % 8)
                hexbits = ''.join('%02x' % int(padded[i:i + 8], 2) for i in range(0, len(padded), 8))
                f.write(f'{base} {rate} {nbits} {hexbits}\n')


if __name__ == '__main__':
    main()
