#!/usr/bin/python3
"""A 12-bit baseline-structured JPEG stream with a restart marker after every MCU row.

dcmtk's encoder writes no restart markers, so this small reference encoder makes the
stream for the damaged-stream tests: 37 x 40 grey pixels v(x, y) = (x * 97 + y * 131) % 4096,
one 16-bit quantisation table of 2s, flat Huffman tables (DC categories 0-15 in 5 bits,
every AC run/size symbol in 8 bits), restart interval 5 MCUs.
"""
import sys
import numpy as np

W, H, RI = 37, 40, 5
x, y = np.meshgrid(np.arange(W), np.arange(H))
img = ((x * 97 + y * 131) % 4096).astype(np.float64)

zigzag = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
          35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]
C = np.array([[(np.sqrt(0.5) if u == 0 else 1.0) / 2 * np.cos((2 * i + 1) * u * np.pi / 16) for i in range(8)] for u in range(8)])
Q = 2

dc_syms = list(range(16))
ac_syms = [0x00, 0xF0] + [(r << 4) | s for r in range(16) for s in range(1, 15)]
def codes(symbols, length):
    return {s: (i, length) for i, s in enumerate(symbols)}
dc_code, ac_code = codes(dc_syms, 5), codes(ac_syms, 8)

out = bytearray()
acc, nbits = 0, 0
def put(value, n):
    global acc, nbits
    for i in range(n - 1, -1, -1):
        acc = (acc << 1) | ((value >> i) & 1)
        nbits += 1
        if nbits == 8:
            out.append(acc)
            if acc == 0xFF:
                out.append(0)
            acc, nbits = 0, 0
def flush():
    while nbits:
        put(1, 1)
def category(v):
    return int(abs(v)).bit_length()
def put_value(v, s):
    put(v if v >= 0 else v + (1 << s) - 1, s)

def segment(marker, payload):
    return bytes([0xFF, marker]) + (len(payload) + 2).to_bytes(2, 'big') + payload

header = bytearray(b'\xff\xd8')
header += segment(0xDB, bytes([0x10]) + b''.join(Q.to_bytes(2, 'big') for _ in range(64)))
header += segment(0xC1, bytes([12]) + H.to_bytes(2, 'big') + W.to_bytes(2, 'big') + bytes([1, 1, 0x11, 0]))
def dht(tc, symbols, length):
    counts = [0] * 16
    counts[length - 1] = len(symbols)
    return segment(0xC4, bytes([tc << 4]) + bytes(counts) + bytes(symbols))
header += dht(0, dc_syms, 5) + dht(1, ac_syms, 8)
header += segment(0xDD, RI.to_bytes(2, 'big'))
header += segment(0xDA, bytes([1, 1, 0x00, 0, 63, 0]))

padded = np.pad(img, ((0, (-H) % 8), (0, (-W) % 8)), mode='edge')
bw, bh = padded.shape[1] // 8, padded.shape[0] // 8
pred, unit, restarts = 0, 0, 0
for by in range(bh):
    for bx in range(bw):
        if unit and unit % RI == 0:
            flush()
            out += bytes([0xFF, 0xD0 + (restarts & 7)])
            restarts += 1
            pred = 0
        block = padded[by * 8:by * 8 + 8, bx * 8:bx * 8 + 8] - 2048
        coef = np.rint((C @ block @ C.T).flatten() / Q).astype(int)
        zz = [coef[k] for k in zigzag]
        diff = zz[0] - pred
        pred = zz[0]
        s = category(diff)
        put(*dc_code[s]); put_value(diff, s)
        run = 0
        for k in range(1, 64):
            if zz[k] == 0:
                run += 1
                continue
            while run > 15:
                put(*ac_code[0xF0]); run -= 16
            s = category(zz[k])
            put(*ac_code[(run << 4) | s]); put_value(zz[k], s)
            run = 0
        if run:
            put(*ac_code[0x00])
        unit += 1
flush()
open(sys.argv[1], 'wb').write(bytes(header) + bytes(out) + b'\xff\xd9')
