#!/usr/bin/python3
"""Writes the PSK and FSK recordings the demodulator tests read, from numpy alone.

Each recording carries a CCSDS rate-1/2 K=7 convolutional code (generators 171 and 133
octal, in libfec's bit order 0x4f / 0x6d) of pseudo-random information bits, mapped onto
the constellation, shaped with a root-raised-cosine pulse, then given a carrier offset, a
fractional timing offset and white Gaussian noise at the stated Eb/N0 per information bit.

Outputs, per case: <name>.cs16 (interleaved I/Q int16, scaled by 32767) and
<name>_bits.bin (the information bits, one byte per bit). The 8PSK and OQPSK cases carry
uncoded random data instead (see make_uncoded). Run from any directory:
    /usr/bin/python3 make_demod_fixtures.py
"""
import os
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
POLY_A, POLY_B = 0x4F, 0x6D


def parity(x):
    return bin(x).count("1") & 1


def conv_encode(bits):
    state = 0
    out = np.empty(2 * len(bits), dtype=np.uint8)
    for i, b in enumerate(bits):
        state = ((state << 1) | int(b)) & 0x7F
        out[2 * i] = parity(state & POLY_A)
        out[2 * i + 1] = parity(state & POLY_B)
    return out


def rrc_taps(sps, alpha, span):
    n = np.arange(-span * sps, span * sps + 1) / sps
    h = np.empty_like(n)
    for i, t in enumerate(n):
        if abs(t) < 1e-9:
            h[i] = 1 - alpha + 4 * alpha / np.pi
        elif abs(abs(t) - 1 / (4 * alpha)) < 1e-9:
            h[i] = alpha / np.sqrt(2) * ((1 + 2 / np.pi) * np.sin(np.pi / (4 * alpha)) + (1 - 2 / np.pi) * np.cos(np.pi / (4 * alpha)))
        else:
            h[i] = (np.sin(np.pi * t * (1 - alpha)) + 4 * alpha * t * np.cos(np.pi * t * (1 + alpha))) / (
                np.pi * t * (1 - (4 * alpha * t) ** 2))
    return h / np.sqrt(np.sum(h ** 2))


def shape_and_impair(symbols, sps, alpha, esn0, freq_offset, timing, rng, q_delay=0):
    """RRC pulses at sps samples per symbol (Q later by q_delay samples), then a fractional
    timing offset, a carrier offset and noise at esn0 (linear, per symbol)."""
    up_i = np.zeros(len(symbols) * sps + q_delay)
    up_q = np.zeros(len(symbols) * sps + q_delay)
    up_i[:len(symbols) * sps:sps] = symbols.real
    up_q[q_delay::sps][:len(symbols)] = symbols.imag
    h = rrc_taps(sps, alpha, 8)
    shaped = np.convolve(up_i, h) + 1j * np.convolve(up_q, h)
    t = np.arange(len(shaped) - 1) + timing
    shaped = np.interp(t, np.arange(len(shaped)), shaped.real) + 1j * np.interp(t, np.arange(len(shaped)), shaped.imag)
    n = np.arange(len(shaped))
    shaped *= np.exp(2j * np.pi * freq_offset * n + 0.7j)
    n0 = 1 / esn0
    noise = np.sqrt(n0 / 2) * (rng.standard_normal(len(shaped)) + 1j * rng.standard_normal(len(shaped)))
    return 0.2 * (shaped + noise)


def write_cs16(name, signal):
    iq = np.empty(2 * len(signal), dtype=np.int16)
    iq[0::2] = np.clip(np.round(signal.real * 32767), -32767, 32767)
    iq[1::2] = np.clip(np.round(signal.imag * 32767), -32767, 32767)
    iq.tofile(os.path.join(HERE, name + ".cs16"))


def make_uncoded(name, kind, count, sps, alpha, esn0_db, freq_offset, timing, seed):
    """8PSK (symbol k at angle k x 45 degrees; the symbol indices are saved) or OQPSK (Q half
    a symbol after I; the bits are saved as I0 Q0 I1 Q1 ...)."""
    rng = np.random.default_rng(seed)
    esn0 = 10 ** (esn0_db / 10)
    if kind == "8psk":
        index = rng.integers(0, 8, count, dtype=np.uint8)
        symbols = np.exp(2j * np.pi * index / 8)
        write_cs16(name, shape_and_impair(symbols, sps, alpha, esn0, freq_offset, timing, rng))
        index.tofile(os.path.join(HERE, name + "_symbols.bin"))
    else:
        bits = rng.integers(0, 2, 2 * count, dtype=np.uint8)
        symbols = ((2.0 * bits[0::2] - 1) + 1j * (2.0 * bits[1::2] - 1)) / np.sqrt(2)
        write_cs16(name, shape_and_impair(symbols, sps, alpha, esn0, freq_offset, timing, rng, sps // 2))
        bits.tofile(os.path.join(HERE, name + "_bits.bin"))


def make_fsk(name, bits_count, samplerate, baud, deviation, snr_db, freq_offset, seed):
    """Continuous-phase 2-FSK, a one the upper tone, with a carrier offset and noise at snr_db
    in the whole band; the bits are saved one per byte."""
    rng = np.random.default_rng(seed)
    bits = rng.integers(0, 2, bits_count, dtype=np.uint8)
    sps = samplerate // baud
    freq = np.repeat(2.0 * bits - 1, sps) * deviation + freq_offset
    phase = 2 * np.pi * np.cumsum(freq) / samplerate
    signal = np.exp(1j * phase)
    n0 = 10 ** (-snr_db / 10)
    signal = signal + np.sqrt(n0 / 2) * (rng.standard_normal(len(signal)) + 1j * rng.standard_normal(len(signal)))
    write_cs16(name, 0.2 * signal)
    bits.tofile(os.path.join(HERE, name + "_bits.bin"))


def make(name, kind, info_bits, sps, alpha, ebn0_db, freq_offset, timing, seed):
    rng = np.random.default_rng(seed)
    bits = rng.integers(0, 2, info_bits, dtype=np.uint8)
    code = conv_encode(bits)
    if kind == "bpsk":
        symbols = (2.0 * code - 1).astype(np.complex128)
        bits_per_symbol = 1
    else:  # qpsk: real part from the first code bit, imaginary from the second
        symbols = ((2.0 * code[0::2] - 1) + 1j * (2.0 * code[1::2] - 1)) / np.sqrt(2)
        bits_per_symbol = 2
    # Energy per symbol 1, per information bit 1 / (bits_per_symbol * rate).
    esn0 = 10 ** (ebn0_db / 10) * bits_per_symbol * 0.5

    up = np.zeros(len(symbols) * sps, dtype=np.complex128)
    up[::sps] = symbols
    shaped = np.convolve(up, rrc_taps(sps, alpha, 8))
    # Fractional timing offset by linear interpolation (the RRC is smooth at this rate).
    t = np.arange(len(shaped) - 1) + timing
    shaped = np.interp(t, np.arange(len(shaped)), shaped.real) + 1j * np.interp(t, np.arange(len(shaped)), shaped.imag)
    n = np.arange(len(shaped))
    shaped *= np.exp(2j * np.pi * freq_offset * n + 0.7j)
    n0 = 1 / esn0
    noise = np.sqrt(n0 / 2) * (rng.standard_normal(len(shaped)) + 1j * rng.standard_normal(len(shaped)))
    signal = 0.2 * (shaped + noise)

    iq = np.empty(2 * len(signal), dtype=np.int16)
    iq[0::2] = np.clip(np.round(signal.real * 32767), -32767, 32767)
    iq[1::2] = np.clip(np.round(signal.imag * 32767), -32767, 32767)
    iq.tofile(os.path.join(HERE, name + ".cs16"))
    bits.tofile(os.path.join(HERE, name + "_bits.bin"))


if __name__ == "__main__":
    # 4 samples per symbol at 100 kS/s, a 100 Hz carrier offset (0.4 % of the symbol rate,
    # which a Costas loop of bandwidth 0.005 pulls in within a few hundred symbols at this
    # noise), Eb/N0 6 dB.
    make("qpsk_cc_6db", "qpsk", 8000, 4, 0.35, 6.0, 100 / 100000, 0.37, 28)
    # BPSK at 3 samples per symbol, a 100 Hz offset at 75 kS/s.
    make("bpsk_cc_6db", "bpsk", 4000, 3, 0.5, 6.0, 100 / 75000, 0.61, 29)
    # OQPSK at Es/N0 10 dB, 2 samples per symbol.
    make_uncoded("oqpsk_10db", "oqpsk", 6000, 2, 0.5, 10.0, 40 / 50000, 0.31, 31)
    # 2-FSK at 4800 Bd, 2400 Hz deviation, 48 kS/s (10 samples per symbol: the demodulator
    # resamples), a 300 Hz offset and 10 dB SNR.
    make_fsk("fsk_4800", 2000, 48000, 4800, 2400, 10.0, 300, 32)
