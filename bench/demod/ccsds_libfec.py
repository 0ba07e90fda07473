"""The back end the sensitivity peers share: QPSK soft symbols to CCSDS frames with libfec.

The peers (the GNU Radio chain and the coherent receiver) hand over complex symbols, one per
QPSK symbol, G1 on I and G2 on Q as the generator sends them. This module:
  - tries the four carrier phases a suppressed-carrier loop may settle on, and decodes each
    whole stream at once with libfec's viterbi27 (the G2 symbol inverted back first, the pair
    in libfec's order);
  - finds the 32-bit sync marker 1ACFFC1D with at most 4 wrong bits in each decoded stream
    (a usual threshold of GNU Radio sync word detectors; 8 would give the coherent receiver
    about one frame in 64 more at 1.5 to 2 dB);
  - derandomises the 1020 bytes after it and corrects the four interleaved RS(255,223)
    codewords with libfec's decode_rs_ccsds (dual basis);
  - counts the frames whose corrected transfer frame equals one of the frames sent.
A frame counts once, whichever phase recovered it, so a loop that slips loses only the frames
the slip damages.
"""
import ctypes
import ctypes.util
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "recordings"))
from make_ccsds_qpsk_recording import pn_sequence  # noqa: E402  (the transmitter's randomiser)

FEC = ctypes.CDLL(ctypes.util.find_library("fec") or "libfec.so.0")
FEC.create_viterbi27.restype = ctypes.c_void_p
FEC.create_viterbi27.argtypes = [ctypes.c_int]
FEC.init_viterbi27.argtypes = [ctypes.c_void_p, ctypes.c_int]
FEC.update_viterbi27_blk.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
FEC.chainback_viterbi27.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
FEC.delete_viterbi27.argtypes = [ctypes.c_void_p]
FEC.decode_rs_ccsds.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_int]

ASM = bytes([0x1A, 0xCF, 0xFC, 0x1D])
FRAME_BYTES = 1024
DEPTH = 4
ASM_ERRORS = 4
# What a frame carries for its user: the sync marker and the transfer frame (the data bytes of
# the four codewords). The check bytes after it are compared by no receiver here, as not every
# decoder writes them back corrected.
DATA_BYTES = 4 + 223 * DEPTH
PN = pn_sequence(FRAME_BYTES - 4)


def viterbi(soft_pairs):
    """soft_pairs: uint8, a pair per decoded bit in libfec's order, 0 a sure 0 and 255 a sure 1. Returns bits."""
    nbits = len(soft_pairs) // 2
    vp = FEC.create_viterbi27(nbits)
    FEC.init_viterbi27(vp, 0)
    symbols = np.ascontiguousarray(soft_pairs[: 2 * nbits], dtype=np.uint8)
    FEC.update_viterbi27_blk(vp, symbols.ctypes.data, nbits - 6)
    packed = np.zeros((nbits + 7) // 8, dtype=np.uint8)
    FEC.chainback_viterbi27(vp, packed.ctypes.data, nbits - 6, 0)
    FEC.delete_viterbi27(vp)
    return np.unpackbits(packed)[: nbits - 6]


def soft_bytes(symbols):
    """Complex symbols to libfec's unsigned soft pairs, scaled by their RMS."""
    rms = np.sqrt(np.mean(np.abs(symbols) ** 2)) or 1.0
    k = 64 / (rms / np.sqrt(2))
    # libfec takes the pair as (G2, G1) in the generator's naming; G2 goes out inverted on
    # Q, G1 on I, and a +1 level carries a 0 bit.
    pairs = np.empty(2 * len(symbols))
    pairs[0::2] = 127 + k * symbols.imag
    pairs[1::2] = 128 - k * symbols.real
    return np.clip(np.round(pairs), 0, 255).astype(np.uint8)


def frames_in(bits, wanted):
    """The sent frames (a set of 1024-byte values) that follow a sync marker in bits."""
    marker = np.unpackbits(np.frombuffer(ASM, dtype=np.uint8)).astype(np.int32) * 2 - 1
    signed = bits.astype(np.int32) * 2 - 1
    agreement = np.correlate(signed, marker, mode="valid")
    starts = np.nonzero(agreement >= 32 - 2 * ASM_ERRORS)[0]
    found = set()
    frame_bits = 8 * FRAME_BYTES
    for s in starts:
        if s + frame_bits > len(bits):
            break
        body = np.packbits(bits[s + 32: s + frame_bits]) ^ PN
        good = True
        for j in range(DEPTH):
            codeword = np.ascontiguousarray(body[j::DEPTH])
            if FEC.decode_rs_ccsds(codeword.ctypes.data, None, 0, 0) < 0:
                good = False
                break
            body[j::DEPTH] = codeword
        if good:
            frame = (ASM + body.tobytes())[:DATA_BYTES]
            if frame in wanted:
                found.add(frame)
    return found


def expected_frames(cadu_path):
    """The transfer frames (sync marker first) of a .cadu file."""
    data = open(cadu_path, "rb").read()
    return [data[i: i + DATA_BYTES] for i in range(0, len(data) - FRAME_BYTES + 1, FRAME_BYTES)]


def count_frames(symbols, cadu_path):
    """Frames of the .cadu file the generator wrote that the symbols give back."""
    wanted = set(expected_frames(cadu_path))
    found = set()
    for quarter in range(4):
        bits = viterbi(soft_bytes(symbols * (1j ** quarter)))
        found |= frames_in(bits, wanted)
    return len(found)


def count_cadu_file(path, cadu_path):
    """Frames of a receiver's output file (sync marker first, 1024 bytes each) that were sent."""
    wanted = set(expected_frames(cadu_path))
    try:
        got = expected_frames(path)
    except FileNotFoundError:
        return 0
    return len(wanted & set(got))
