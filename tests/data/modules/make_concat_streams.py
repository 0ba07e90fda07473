#!/usr/bin/python3
"""Soft-symbol streams for the concatenated decoder tests, made without our code.

Reed-Solomon parity comes from libfec (encode_rs_ccsds for the dual basis, encode_rs_8 for
the conventional one) through ctypes; randomisation, the K=7 rate-1/2 convolutional code
(0x4F then 0x6D over the register with the newest bit in bit 0), puncturing, mapping and
AWGN are numpy. Each stream has a matching "<name>.cadu" with the frames a correct decoder
writes (sync marker first, derandomised, Reed-Solomon parity as sent).

    /usr/bin/python3 make_concat_streams.py     (writes next to this script; fixed seeds)
"""
import ctypes
import ctypes.util
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ASM = bytes([0x1A, 0xCF, 0xFC, 0x1D])
FEC = ctypes.CDLL(ctypes.util.find_library("fec") or "libfec.so.0")

PUNCTURE = {  # which mother symbols (C1, C2 per bit) are sent, per period
    "1/2": ([1], [1]),
    "3/4": ([1, 0, 1], [1, 1, 0]),
    "7/8": ([1, 0, 0, 0, 1, 0, 1], [1, 1, 1, 1, 0, 1, 0]),
}


def pn_sequence(length):
    """CCSDS randomiser x^8+x^7+x^5+x^3+1, all ones at the start, packed MSB first."""
    bits = [1] * 8
    while len(bits) < 255 * 8:
        n = len(bits)
        bits.append(bits[n - 1] ^ bits[n - 3] ^ bits[n - 5] ^ bits[n - 8])
    seq = np.packbits(np.array(bits[:255 * 8], dtype=np.uint8))[:255]
    return np.resize(seq, length)


def rs_frame(rng, depth, dual_basis):
    """Interleaved RS(255,223) block of depth codewords: byte i of codeword j at i*depth+j."""
    frame = np.zeros(255 * depth, dtype=np.uint8)
    encode = FEC.encode_rs_ccsds if dual_basis else FEC.encode_rs_8
    for j in range(depth):
        data = rng.integers(0, 256, 223, dtype=np.uint8)
        parity = (ctypes.c_ubyte * 32)()
        encode((ctypes.c_ubyte * 223).from_buffer_copy(data.tobytes()), parity, 0)
        frame[j::depth] = np.concatenate([data, np.frombuffer(bytes(parity), dtype=np.uint8)])
    return frame


def conv_encode(bits):
    state = 0
    out = np.empty(2 * len(bits), dtype=np.uint8)
    for i, b in enumerate(bits):
        state = ((state << 1) | int(b)) & 0x7F
        out[2 * i] = bin(state & 0x4F).count("1") & 1
        out[2 * i + 1] = bin(state & 0x6D).count("1") & 1
    return out


def puncture(symbols, rate):
    c1, c2 = PUNCTURE[rate]
    keep = np.array([v for pair in zip(c1, c2) for v in pair], dtype=bool)
    mask = np.resize(keep, len(symbols))
    return symbols[mask]


def soft(symbols, esn0_db, rng, amplitude=60.0):
    x = symbols.astype(np.float64) * 2 - 1
    sigma = np.sqrt(0.5 / 10 ** (esn0_db / 10))
    y = (x + rng.normal(0, sigma, len(x))) * amplitude
    return np.clip(np.round(y), -127, 127).astype(np.int8)


def make(name, frames, rate, esn0_db, dual_basis, seed, damage=()):
    """damage: (frame, codeword, symbol errors) put into the sent frame after encoding."""
    rng = np.random.default_rng(seed)
    sent, expected = [], []
    for f in range(frames):
        block = rs_frame(rng, 4, dual_basis)
        clean = block.copy()
        for frame_index, codeword, errors in damage:
            if frame_index == f:
                for k in range(errors):
                    block[(5 * k + 1) * 4 + codeword] ^= 0x5A
        pn = pn_sequence(len(block))
        sent.append(ASM + bytes(block ^ pn))
        # A codeword past the code's 16 corrections is written as received.
        beyond = any(d[0] == f and d[2] > 16 for d in damage)
        expected.append(ASM + bytes(block if beyond else clean))
    lead = rng.integers(0, 256, 600, dtype=np.uint8).tobytes()
    tail = rng.integers(0, 256, 600, dtype=np.uint8).tobytes()
    bits = np.unpackbits(np.frombuffer(lead + b"".join(sent) + tail, dtype=np.uint8))
    symbols = puncture(conv_encode(bits), rate)
    with open(os.path.join(HERE, name + ".soft"), "wb") as f:
        f.write(soft(symbols, esn0_db, rng).tobytes())
    with open(os.path.join(HERE, name + ".cadu"), "wb") as f:
        f.write(b"".join(expected))


def make_uncoded(name, frames, qpsk, invert, esn0_db, seed):
    """No convolutional code: BPSK one value per bit, or QPSK pairs (I, Q) carrying bit 2k
    on Q and bit 2k+1 on I. invert flips every bit (a 180-degree BPSK ambiguity)."""
    rng = np.random.default_rng(seed)
    sent = []
    for f in range(frames):
        block = rs_frame(rng, 4, True)
        sent.append(ASM + bytes(block ^ pn_sequence(len(block))))
    with open(os.path.join(HERE, name + ".cadu"), "wb") as f:
        f.write(b"".join(ASM + bytes(np.frombuffer(x[4:], dtype=np.uint8) ^ pn_sequence(len(x) - 4)) for x in sent))
    lead = rng.integers(0, 256, 300, dtype=np.uint8).tobytes()
    bits = np.unpackbits(np.frombuffer(lead + b"".join(sent) + lead, dtype=np.uint8))
    if invert:
        bits ^= 1
    if qpsk:
        bits = bits.reshape(-1, 2)[:, ::-1].reshape(-1)
    with open(os.path.join(HERE, name + ".soft"), "wb") as f:
        f.write(soft(bits, esn0_db, rng).tobytes())


if __name__ == "__main__":
    # The main road: QPSK (I then Q, so one soft value per coded bit as with BPSK),
    # rate 1/2, RS I=4 in the dual basis. Frame 2 carries 10 symbol errors in codeword 1
    # (corrected), frame 5 carries 20 in codeword 0 (beyond the code).
    make("qpsk_r12_rs4", 8, "1/2", 6.0, True, 29, damage=[(2, 1, 10), (5, 0, 20)])
    # Punctured streams for the automatic rate search, conventional RS basis.
    make("bpsk_r34_rs4", 6, "3/4", 9.0, False, 30)
    make("bpsk_r78_rs4", 6, "7/8", 11.0, False, 31)
    # Uncoded links for the simple PSK decoder.
    make_uncoded("bpsk_uncoded_inverted", 5, False, True, 12.0, 32)
    make_uncoded("qpsk_uncoded", 5, True, False, 12.0, 33)
