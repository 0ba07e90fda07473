#!/usr/bin/python3
"""Streams for the DVB-S2 CADU extractor: section-packed payload units on PID 0x100 in
188-byte transport-stream packets (s2_units.ts), the same packets in DVB-S2 baseband frames
of 3200 bits (s2_units.bb, framed by the generator of ../codings/dvbs2/make_bbframes.py), and
the CADUs a correct extractor writes (s2_units.cadu).

Units, in order: 1064 bytes with the marker at byte 40 (taken); 1063 bytes with it (too
short); 1100 bytes with it (its bytes 40..1063 taken); 1064 bytes without it (dropped);
1064 bytes with it (taken); a short unit whose start closes the one before.

    /usr/bin/python3 make_s2_streams.py
"""
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "codings", "dvbs2"))
from make_bbframes import header, user_packet_stream  # noqa: E402

ASM = bytes([0x1A, 0xCF, 0xFC, 0x1D])
PID = 0x100
FRAME_BYTES = 400
MAX_DFL = FRAME_BYTES - 10

rng = random.Random(112)


def rand(n):
    return bytes(rng.randrange(256) for _ in range(n))


def unit(length, marker):
    body = rand(40) + (ASM if marker else b"\x00\x11\x22\x33") + rand(length - 44)
    return body[:length]


def packets_of(units):
    """Sections back to back: a packet whose payload holds a unit start has the unit start
    indicator and a pointer field to the first start in it."""
    stream, starts = b"", []
    for u in units:
        starts.append(len(stream))
        stream += u
    out, pos, cc = [], 0, 0
    while pos < len(stream):
        first = next((s for s in starts if pos <= s < pos + 183), None)
        if first is not None:
            payload = bytes([first - pos]) + stream[pos:pos + 183]
            pusi = 0x40
            pos += 183
        else:
            payload = stream[pos:pos + 184]
            pusi = 0
            pos += 184
        payload += b"\xff" * (184 - len(payload))
        out.append(bytes([0x47, pusi | (PID >> 8), PID & 0xFF, 0x10 | cc]) + payload)
        cc = (cc + 1) & 15
    return out


def bbframes(packets):
    stream = user_packet_stream(packets)
    frames, offset = bytearray(), 0
    while offset < len(stream):
        end = min(offset + MAX_DFL, len(stream))
        to_next = (188 - offset % 188) % 188
        syncd = to_next * 8 if to_next < end - offset else 0xFFFF
        body = header(end - offset, syncd) + stream[offset:end]
        frames += body + bytes(FRAME_BYTES - len(body))
        offset = end
    return bytes(frames)


units = [unit(1064, True), unit(1063, True), unit(1100, True), unit(1064, False), unit(1064, True), unit(20, False)]
packets = packets_of(units)
null = bytes([0x47, 0x1F, 0xFF, 0x10]) + bytes(184)
with open(os.path.join(HERE, "s2_units.ts"), "wb") as f:
    f.write(b"".join(packets))
with open(os.path.join(HERE, "s2_units.bb"), "wb") as f:
    f.write(bbframes(packets + [null]))
with open(os.path.join(HERE, "s2_units.cadu"), "wb") as f:
    f.write(units[0][40:1064] + units[2][40:1064] + units[4][40:1064])
