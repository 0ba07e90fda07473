#!/usr/bin/env python3
"""HDLC line bits as an AX.25 packet radio link sends them, written independently of the
deframer: frames with their CRC-16/IBM-SDLC FCS (least significant byte first), bits least
significant first, a 0 stuffed after five 1s, flags 0x7E between frames, then NRZI (a 0 is
a level change, a 1 keeps the level; the line starts at level 0).

Besides good frames the stream holds a frame with one payload bit flipped after the FCS was
computed, an abort (seven 1s) inside a frame, a frame shorter than 8 bytes with its FCS,
and a frame longer than 400 bytes: with a deframer of min 8 and max 400 bytes none of these
comes out.

Writes line.bin (line bits packed MSB first; the bit count is 8 x file size) and
frames.txt (the hex of each frame the deframer must return, FCS removed, in order).
Run: python3 make_hdlc.py
"""
import random

random.seed(20261214)


def crc16_sdlc(data):
    reg = 0xFFFF
    for byte in data:
        reg ^= byte
        for _ in range(8):
            reg = (reg >> 1) ^ 0x8408 if reg & 1 else reg >> 1
    return reg ^ 0xFFFF


assert crc16_sdlc(b"123456789") == 0x906E


def with_fcs(payload):
    fcs = crc16_sdlc(payload)
    return payload + bytes([fcs & 0xFF, fcs >> 8])


def lsb_bits(data):
    return [(b >> i) & 1 for b in data for i in range(8)]


def stuff(bits):
    out, ones = [], 0
    for b in bits:
        out.append(b)
        ones = ones + 1 if b else 0
        if ones == 5:
            out.append(0)
            ones = 0
    return out


FLAG = [0, 1, 1, 1, 1, 1, 1, 0]


def ax25_address(call, ssid, last):
    call = call.ljust(6)
    return bytes(ord(c) << 1 for c in call) + bytes([0x60 | (ssid << 1) | (1 if last else 0)])


def ui_frame(text):
    return ax25_address("APRS", 0, False) + ax25_address("N0CALL", 7, True) + bytes([0x03, 0xF0]) + text


good = []
bits = FLAG * 4
for i in range(12):
    if i % 3 == 0:
        payload = ui_frame(("!4903.50N/07201.75W-Test %d" % i).encode())
    elif i % 3 == 1:
        payload = bytes([0xFF] * 20 + [0x7E] * 10 + [random.randrange(256) for _ in range(40)])
    else:
        payload = bytes(random.randrange(256) for _ in range(random.randrange(6, 300)))
    good.append(payload)
    bits += stuff(lsb_bits(with_fcs(payload))) + FLAG * random.randrange(1, 4)

    if i == 3:  # one payload bit flipped after the FCS was made
        body = stuff(lsb_bits(with_fcs(b"corrupted frame payload")))
        body[40] ^= 1
        bits += body + FLAG
    if i == 5:  # an abort: seven 1s inside a frame, then idle flags
        bits += stuff(lsb_bits(with_fcs(b"aborted frame payload")))[:60] + [1] * 7 + FLAG * 2
    if i == 7:  # too short to be checked: 4 bytes with FCS
        bits += stuff(lsb_bits(with_fcs(b"ab"))) + FLAG
    if i == 9:  # longer than the deframer's buffer
        bits += stuff(lsb_bits(with_fcs(bytes(random.randrange(256) for _ in range(450))))) + FLAG

bits += FLAG * 2
while len(bits) % 8:
    bits.append(1)  # idle ones after the last flag

line, level = [], 0
for b in bits:
    if b == 0:
        level ^= 1
    line.append(level)

packed = bytes(sum(line[i + j] << (7 - j) for j in range(8)) for i in range(0, len(line), 8))
open("line.bin", "wb").write(packed)
with open("frames.txt", "w") as f:
    for payload in good:
        f.write(payload.hex() + "\n")
print(len(line), "line bits,", len(good), "frames")
