#!/usr/bin/env python3
"""DVB-S2 baseband frames (EN 302 307, transport-stream input, normal mode) carrying the
packets of ../mpeg_ts/sample.ts, written as bbframes.bin.

Frames are FRAME_BYTES long (K_bch of the normal FECFRAME at rate 1/4 = 16008 bits). The data
field lengths vary so that frame ends fall at every awkward place of a packet: just before
its CRC byte, just after it, one byte into the data, mid-packet, and on full frames. After
the last packet of the stream a null packet follows so that every real packet is closed by
the CRC byte that stands in for the next sync byte. Run: python3 make_bbframes.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FRAME_BYTES = 16008 // 8
MAX_DFL_BYTES = FRAME_BYTES - 10
UP = 188


def crc8(data):
    """CRC-8, generator x^8+x^7+x^6+x^4+x^2+1, MSB first, bit by bit."""
    reg = 0
    for byte in data:
        for i in range(7, -1, -1):
            bit = (byte >> i) & 1
            top = (reg >> 7) & 1
            reg = (reg << 1) & 0xFF
            if bit ^ top:
                reg ^= 0xD5
    return reg


def user_packet_stream(packets):
    out = bytearray()
    previous_crc = 0
    for p in packets:
        assert len(p) == UP and p[0] == 0x47
        out.append(previous_crc)
        out += p[1:]
        previous_crc = crc8(p[1:])
    out.append(previous_crc)  # the CRC of the last packet, at the next sync position
    return bytes(out)


def header(dfl_bytes, syncd_bits):
    h = bytearray([0xF0, 0x00, UP * 8 >> 8, UP * 8 & 0xFF, (dfl_bytes * 8) >> 8, (dfl_bytes * 8) & 0xFF, 0x47,
                   syncd_bits >> 8, syncd_bits & 0xFF])
    h.append(crc8(h))  # mode 0 (normal): the CRC is not altered
    return bytes(h)


def main():
    ts = open(os.path.join(HERE, "..", "mpeg_ts", "sample.ts"), "rb").read()
    packets = [ts[i:i + UP] for i in range(0, len(ts), UP)]
    null = bytes([0x47, 0x1F, 0xFF, 0x10]) + bytes(184)
    stream = user_packet_stream(packets + [null])

    # Residue (stream offset modulo 188) to end a frame on; None = a full data field.
    residues = [None, 0, 1, 187, 2, None, 100, 0, None, 1, 50]
    frames = bytearray()
    offset = 0
    n = 0
    while offset < len(stream):
        target = residues[n % len(residues)]
        end = min(offset + MAX_DFL_BYTES, len(stream))
        if target is not None and end < len(stream):
            while end > offset + 1 and end % UP != target:
                end -= 1
        to_next = (UP - offset % UP) % UP
        syncd = to_next * 8 if to_next < end - offset else 0xFFFF
        body = header(end - offset, syncd) + stream[offset:end]
        frames += body + bytes(FRAME_BYTES - len(body))
        offset = end
        n += 1
    open(os.path.join(HERE, "bbframes.bin"), "wb").write(frames)
    print(f"{n} frames of {FRAME_BYTES} bytes, {len(packets)} packets")


if __name__ == "__main__":
    main()
