#!/usr/bin/python3
"""Information frames for the turbo decoder tests: random bytes closed by the CRC-16 that
Python's binascii.crc_hqx gives (CCITT polynomial, register 0xFFFF), big-endian.

    /usr/bin/python3 make_turbo_frames.py     (writes turbo_frames_223.bin; fixed seed)
"""
import binascii
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))

rng = random.Random(105)
frames = []
for _ in range(4):
    body = bytes(rng.randrange(256) for _ in range(221))
    frames.append(body + binascii.crc_hqx(body, 0xFFFF).to_bytes(2, "big"))
with open(os.path.join(HERE, "turbo_frames_223.bin"), "wb") as f:
    f.write(b"".join(frames))
