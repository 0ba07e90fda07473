#!/usr/bin/python3
"""Writes the GFSK, PM, SDPSK and burst-FSK recordings the demodulator tests read, from
numpy alone. Each case saves <name>.cs16 or <name>.cs8 (interleaved I/Q) and
<name>_bits.bin (the data bits, one byte per bit; a one is the upper frequency, the
positive phase step or the positive subcarrier level). Run from any directory:
    /usr/bin/python3 make_fsk_family_fixtures.py
"""
import os
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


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
    return h


def gaussian_taps(sps, bt, span):
    """GNU Radio's firdes.gaussian: exp(-(t/sps)^2 / (2 sigma^2)) with sigma from BT."""
    t = np.arange(-span * sps / 2, span * sps / 2 + 1) / sps
    sigma = np.sqrt(np.log(2)) / (2 * np.pi * bt)
    h = np.exp(-t ** 2 / (2 * sigma ** 2))
    return h / h.sum()


def add_noise(signal, snr_db, rng):
    n0 = 10 ** (-snr_db / 10)
    return signal + np.sqrt(n0 / 2) * (rng.standard_normal(len(signal)) + 1j * rng.standard_normal(len(signal)))


def write_iq(name, signal, fmt, scale):
    if fmt == "cs16":
        iq = np.empty(2 * len(signal), dtype=np.int16)
        full = 32767
    else:
        iq = np.empty(2 * len(signal), dtype=np.int8)
        full = 127
    iq[0::2] = np.clip(np.round(signal.real * scale * full), -full, full)
    iq[1::2] = np.clip(np.round(signal.imag * scale * full), -full, full)
    iq.tofile(os.path.join(HERE, name + "." + fmt))


def frequency_modulate(freq, samplerate, offset):
    """A unit carrier whose instantaneous frequency is freq + offset Hz."""
    return np.exp(2j * np.pi * np.cumsum(freq + offset) / samplerate + 0.3j)


def make_gfsk(name, bits_count, samplerate, baud, deviation, bt, snr_db, offset, seed):
    """GFSK: NRZ at the sample rate through a Gaussian filter of bandwidth-time bt (the pulse of
    GNU Radio's gfsk_mod), frequency-modulated to +-deviation."""
    rng = np.random.default_rng(seed)
    bits = rng.integers(0, 2, bits_count, dtype=np.uint8)
    sps = samplerate / baud
    # Each sample takes the bit whose period it lies in (sps need not be whole).
    nrz = (2.0 * bits - 1)[(np.arange(int(bits_count * sps)) / sps).astype(int)]
    shaped = np.convolve(nrz, gaussian_taps(int(round(sps)), bt, 4), mode="same")
    signal = add_noise(frequency_modulate(shaped * deviation, samplerate, offset), snr_db, rng)
    write_iq(name, signal, "cs16", 0.2)
    bits.tofile(os.path.join(HERE, name + "_bits.bin"))


def make_pm(name, symbols_count, samplerate, baud, subcarrier, beta, snr_db, offset, seed):
    """Residual-carrier phase modulation by beta radians of a BPSK subcarrier: RRC-shaped
    (alpha 0.5) symbols times cos(2 pi subcarrier t), a carrier offset and noise."""
    rng = np.random.default_rng(seed)
    bits = rng.integers(0, 2, symbols_count, dtype=np.uint8)
    sps = samplerate // baud
    up = np.zeros(symbols_count * sps)
    up[::sps] = 2.0 * bits - 1
    h = rrc_taps(sps, 0.5, 6)
    data = np.convolve(up, h / h.max(), mode="same")
    t = np.arange(len(data)) / samplerate
    m = data / np.abs(data).max() * np.cos(2 * np.pi * subcarrier * t)
    signal = np.exp(1j * (beta * m + 2 * np.pi * offset * t + 0.5))
    write_iq(name, add_noise(signal, snr_db, rng), "cs16", 0.2)
    bits.tofile(os.path.join(HERE, name + "_bits.bin"))


def make_sdpsk(name, symbols_count, samplerate, baud, snr_db, offset, seed):
    """Phase steps of +-pi/2 a symbol, each spread over an RRC (alpha 0.5) frequency pulse
    that sums to one, so that a matched filter after the discriminator sees raised-cosine
    pulses."""
    rng = np.random.default_rng(seed)
    bits = rng.integers(0, 2, symbols_count, dtype=np.uint8)
    sps = samplerate // baud
    up = np.zeros(symbols_count * sps)
    up[::sps] = (2.0 * bits - 1) * np.pi / 2
    h = rrc_taps(sps, 0.5, 6)
    step = np.convolve(up, h / h.sum(), mode="same")
    phase = np.cumsum(step) + 2 * np.pi * offset * np.arange(len(step)) / samplerate
    write_iq(name, add_noise(np.exp(1j * phase), snr_db, rng), "cs16", 0.2)
    bits.tofile(os.path.join(HERE, name + "_bits.bin"))


def make_fsk(name, bits_count, samplerate, baud, deviation, snr_db, offset, seed, fmt):
    """Continuous-phase 2-FSK with rectangular frequency steps."""
    rng = np.random.default_rng(seed)
    bits = rng.integers(0, 2, bits_count, dtype=np.uint8)
    freq = np.repeat(2.0 * bits - 1, samplerate // baud) * deviation
    signal = add_noise(frequency_modulate(freq, samplerate, offset), snr_db, rng)
    write_iq(name, signal, fmt, 0.5)
    bits.tofile(os.path.join(HERE, name + "_bits.bin"))


if __name__ == "__main__":
    # GFSK 9600 Bd, BT 0.5, modulation index 0.5 (2400 Hz deviation): at 48 kS/s the
    # demodulator runs at 5 samples a symbol as it is; at 100 kS/s it resamples 24/25.
    make_gfsk("gfsk_9600_48k", 1500, 48000, 9600, 2400, 0.5, 15.0, 200, 41)
    make_gfsk("gfsk_9600_100k", 1200, 100000, 9600, 2400, 0.5, 15.0, -300, 42)
    # PM: 1 rad of a 5 kBd BPSK subcarrier at 5 kHz, carrier 50 Hz off, 50 kS/s.
    make_pm("pm_5k", 1500, 50000, 5000, 5000, 1.0, 20.0, 50, 43)
    # SDPSK at 10 kBd, 40 kS/s, a 100 Hz carrier offset.
    make_sdpsk("sdpsk_10k", 3000, 40000, 10000, 15.0, 100, 44)
    # Burst FSK: 1200 Bd, 5 kHz deviation, 48 kS/s (the demodulator resamples to 4 kS/s),
    # 8-bit samples.
    make_fsk("xfsk_1200", 600, 48000, 1200, 5000, 12.0, 150, 45, "cs8")
