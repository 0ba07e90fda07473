#!/usr/bin/python3
"""Makes the shipped demonstration recording of a generic CCSDS QPSK link, without our code.

The transmitter follows CCSDS 131.0-B as a spacecraft would implement it:
  - 892-byte transfer frames (version 1, spacecraft 42, virtual channel 3, a frame counter,
    pseudo-random data), one per CADU, Reed-Solomon (255,223) in the dual basis, interleaving
    depth 4, parity from libfec's encode_rs_ccsds (through ctypes);
  - the pseudo-randomiser h(x) = x^8+x^7+x^5+x^3+1 (all ones at the start) over the 1020 bytes
    after the attached sync marker 1ACFFC1D;
  - the rate-1/2 K=7 convolutional code, G1 = 171 and G2 = 133 (octal, newest bit first), with
    the G2 symbol inverted as the standard prescribes;
  - QPSK, G1 on I and G2 on Q, root-raised-cosine pulses (alpha 0.5), 400 ksymbol/s at 1 MS/s;
  - a carrier offset, a fractional timing offset and white Gaussian noise (numpy, fixed seed);
  - byte bursts in two frames, that Reed-Solomon must correct.

Writes, next to this script:
  ccsds_qpsk_demo.wav       16-bit stereo WAV (I left, Q right), 1 MS/s
  ccsds_qpsk_demo.cadu      the CADUs a correct receiver recovers (sync marker, derandomised)

    /usr/bin/python3 make_ccsds_qpsk_recording.py [--frames N] [--esn0 DB] [--offset HZ] [--out DIR] ...

The options make other links for speed and sensitivity measurements (not shipped): more
frames, another symbol rate or roll-off, a symbol clock error (--clock-ppm), another noise
level and seed. --truth also writes NAME.json with what the channel did (carrier phase and
offset, symbol timing), which a coherent receiver needs. Other scripts import make() to add
a carrier that follows a satellite pass.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ASM = bytes([0x1A, 0xCF, 0xFC, 0x1D])
DEPTH = 4
FEC = ctypes.CDLL(ctypes.util.find_library("fec") or "libfec.so.0")


def pn_sequence(length):
    """CCSDS pseudo-randomiser, one 255-byte period repeated."""
    reg = [1] * 8  # x^1 .. x^8 cells, all ones
    out = []
    for _ in range(255 * 8):
        out.append(reg[7])
        feedback = reg[7] ^ reg[4] ^ reg[2] ^ reg[0]  # taps of x^8 + x^7 + x^5 + x^3 + 1
        reg = [feedback] + reg[:7]
    seq = np.packbits(np.array(out, dtype=np.uint8))
    return np.resize(seq, length)


def transfer_frame(counter, rng):
    header = bytearray(6)
    scid, vcid = 42, 3
    header[0] = 0x40 | (scid >> 4)               # version 01, spacecraft id high bits
    header[1] = ((scid & 0x0F) << 4) | vcid        # spacecraft id low bits, virtual channel
    header[2:5] = counter.to_bytes(3, "big")       # virtual channel frame count
    header[5] = 0
    return bytes(header) + rng.integers(0, 256, 223 * DEPTH - 6, dtype=np.uint8).tobytes()


def rs_interleave(data):
    block = np.zeros(255 * DEPTH, dtype=np.uint8)
    for j in range(DEPTH):
        codeword = np.frombuffer(data[j::DEPTH], dtype=np.uint8)
        parity = (ctypes.c_ubyte * 32)()
        FEC.encode_rs_ccsds((ctypes.c_ubyte * 223).from_buffer_copy(codeword.tobytes()), parity, 0)
        block[j::DEPTH] = np.concatenate([codeword, np.frombuffer(bytes(parity), dtype=np.uint8)])
    return block


def conv_encode(bits):
    """Shift register r0 (newest) .. r6; G1 = 1111001, G2 = 1011011 over r0..r6."""
    r = np.zeros(len(bits) + 6, dtype=np.uint8)
    r[6:] = bits
    newest = lambda k: r[6 - k: len(r) - k]  # r_k for every input bit
    g1 = newest(0) ^ newest(1) ^ newest(2) ^ newest(3) ^ newest(6)
    g2 = newest(0) ^ newest(2) ^ newest(3) ^ newest(5) ^ newest(6)
    return g1, g2 ^ 1


def rrc(sps, alpha, span):
    t = np.arange(-span * sps, span * sps + 1) / sps
    h = np.zeros_like(t)
    for i, x in enumerate(t):
        if abs(x) < 1e-12:
            h[i] = 1 - alpha + 4 * alpha / np.pi
        elif abs(abs(x) - 1 / (4 * alpha)) < 1e-12:
            h[i] = alpha / np.sqrt(2) * ((1 + 2 / np.pi) * np.sin(np.pi / (4 * alpha)) + (1 - 2 / np.pi) * np.cos(np.pi / (4 * alpha)))
        else:
            h[i] = (np.sin(np.pi * x * (1 - alpha)) + 4 * alpha * x * np.cos(np.pi * x * (1 + alpha))) / (np.pi * x * (1 - (4 * alpha * x) ** 2))
    return h / np.sqrt(np.sum(h ** 2))


OVER, SPAN = 8, 10  # pulse-shaping oversampling and filter half-length in symbols


def modulate(symbols, samplerate, symbolrate, alpha, rng, clock_ppm=0.0):
    """Pulse shaping at an integer oversampling, then a fractional resampling to the output rate.

    Returns the samples and the timing offset drawn: symbol k peaks at output sample
    (k * OVER + SPAN * OVER - timing) * samplerate / fine_rate."""
    up = np.zeros(len(symbols) * OVER, dtype=np.complex128)
    up[::OVER] = symbols
    shaped = np.convolve(up, rrc(OVER, alpha, SPAN).astype(np.complex128))
    fine_rate = symbolrate * OVER
    if clock_ppm != 0:
        fine_rate *= 1 + clock_ppm * 1e-6  # the transmitter's symbol clock runs fast
    n_out = int(len(shaped) * samplerate / fine_rate)
    timing = rng.uniform(0, OVER)
    t = np.arange(n_out) * fine_rate / samplerate + timing  # timing offset
    idx = np.arange(len(shaped))
    return np.interp(t, idx, shaped.real) + 1j * np.interp(t, idx, shaped.imag), timing, fine_rate


def arguments(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("--frames", type=int, default=24)
    ap.add_argument("--samplerate", type=float, default=1e6)
    ap.add_argument("--symbolrate", type=float, default=400e3)
    ap.add_argument("--alpha", type=float, default=0.5, help="root-raised-cosine roll-off")
    ap.add_argument("--clock-ppm", type=float, default=0.0, help="symbol clock error in ppm (positive: fast)")
    ap.add_argument("--offset", type=float, default=2500.0, help="carrier offset in Hz")
    ap.add_argument("--esn0", type=float, default=6.5, help="Es/N0 in dB")
    ap.add_argument("--seed", type=int, default=2026, help="seed of data, timing, phase and noise")
    ap.add_argument("--no-bursts", action="store_true", help="leave out the two damaged frames")
    ap.add_argument("--truth", action="store_true", help="also write NAME.json: the channel's carrier and timing")
    ap.add_argument("--out", default=HERE)
    ap.add_argument("--name", default="ccsds_qpsk_demo")
    return ap.parse_args(argv)


def make(args, doppler=None):
    """Writes the recording that args describe. doppler, when given, maps times in seconds
    from the first sample (a numpy array) to a further carrier offset in Hz."""
    rng = np.random.default_rng(args.seed)
    pn = pn_sequence(255 * DEPTH)
    sent, expected = [], []
    for counter in range(args.frames):
        block = rs_interleave(transfer_frame(counter, rng))
        expected.append(ASM + bytes(block))
        # Two frames meet a burst on the way down (bytes of codeword 1 and of all four
        # codewords), within what Reed-Solomon corrects, so the receiver has work to show.
        damaged = block.copy()
        if counter == 5 and not args.no_bursts:
            damaged[1:4 * 10:4] ^= 0xA5
        if counter == 17 and not args.no_bursts:
            damaged[400:440] ^= 0x3C
        sent.append(ASM + bytes(damaged ^ pn))

    # Idle fill before and after, so the receiver has time to lock and the last frame to flush.
    lead = rng.integers(0, 256, 3072, dtype=np.uint8).tobytes()
    tail = rng.integers(0, 256, 512, dtype=np.uint8).tobytes()
    bits = np.unpackbits(np.frombuffer(lead + b"".join(sent) + tail, dtype=np.uint8))
    g1, g2 = conv_encode(bits)
    symbols = ((1 - 2.0 * g1) + 1j * (1 - 2.0 * g2)) / np.sqrt(2)

    iq, timing, fine_rate = modulate(symbols, args.samplerate, args.symbolrate, args.alpha, rng, args.clock_ppm)
    n = np.arange(len(iq))
    phase0 = rng.uniform(0, 2 * np.pi)
    carrier = 2 * np.pi * args.offset / args.samplerate * n + phase0
    if doppler is not None:
        shift = doppler(n / args.samplerate)
        carrier = carrier + 2 * np.pi * np.concatenate([[0.0], np.cumsum(shift[:-1])]) / args.samplerate
    iq *= np.exp(1j * carrier)
    # Noise at the stated Es/N0 in the symbol bandwidth: per-sample power scales with sps.
    sps = args.samplerate / args.symbolrate
    sigma = np.sqrt(np.mean(np.abs(iq) ** 2) * sps / 10 ** (args.esn0 / 10) / 2)
    iq += rng.normal(0, sigma, len(iq)) + 1j * rng.normal(0, sigma, len(iq))

    scale = 0.25 * 32767 / np.sqrt(np.mean(np.abs(iq) ** 2))
    pcm = np.empty(2 * len(iq), dtype="<i2")
    pcm[0::2] = np.clip(np.round(iq.real * scale), -32768, 32767)
    pcm[1::2] = np.clip(np.round(iq.imag * scale), -32768, 32767)

    os.makedirs(args.out, exist_ok=True)
    with wave.open(os.path.join(args.out, args.name + ".wav"), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(int(args.samplerate))
        w.writeframes(pcm.tobytes())
    with open(os.path.join(args.out, args.name + ".cadu"), "wb") as f:
        f.write(b"".join(expected))
    if args.truth:
        # Symbol k (of n_symbols, the first of the lead) peaks at output sample
        # (k * over + span * over - timing) * samplerate / fine_rate, where the carrier phase
        # is 2 pi offset n / samplerate + phase0 (plus the Doppler term, not written).
        truth = {"samplerate": args.samplerate, "symbolrate": args.symbolrate, "alpha": args.alpha, "clock_ppm": args.clock_ppm,
                 "offset": args.offset, "esn0": args.esn0, "phase0": phase0, "timing": timing, "over": OVER, "span": SPAN,
                 "fine_rate": fine_rate, "n_symbols": len(symbols), "scale": scale, "sigma": sigma}
        with open(os.path.join(args.out, args.name + ".json"), "w") as f:
            json.dump(truth, f, indent=1)
    print(f"{len(iq)} samples, {args.frames} frames, {len(iq) / args.samplerate:.2f} s")


def main():
    make(arguments())


if __name__ == "__main__":
    main()
