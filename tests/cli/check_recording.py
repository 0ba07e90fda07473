#!/usr/bin/python3
"""Checks a baseband recording against an independent conversion of its cf32 source.

usage: check_recording.py SOURCE.cf32 FORMAT RECORDING [SAMPLERATE]

The recording was made from a source that plays SOURCE in a loop, so it holds the source's
samples from some starting sample onwards, wrapping at the end. Reference values:
numpy's rounding of the source scaled as each integer format defines it (cs8 x 127,
cs16 x 32767, cs32 x 2147483520), the source itself for cf32, and for "wav" what sox makes
of the source (16-bit signed, no dither). Every recorded value must lie within 1 LSB of
its reference (cf32: exactly equal). Prints "OK <samples>" or the reason it failed and
exits 1.
"""
import struct
import subprocess
import sys
import tempfile

import numpy as np


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


def wav_chunks(data):
    """(format chunk, sample bytes) of a RIFF/WAVE or RF64/WAVE file."""
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        fail("not a WAV/RF64 file")
    ds64_data_size = None
    fmt = None
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = pos + 8
        if cid == b"ds64":
            ds64_data_size = struct.unpack("<Q", data[body + 8:body + 16])[0]
        elif cid == b"fmt ":
            fmt = data[body:body + size]
        elif cid == b"data":
            if size == 0xFFFFFFFF and ds64_data_size is not None:
                size = ds64_data_size
            if fmt is None:
                fail("data chunk before fmt chunk")
            return fmt, data[body:body + size]
        pos = body + size + (size & 1)
    fail("no data chunk")


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    fmt, samples = wav_chunks(data)
    tag, channels, rate = struct.unpack("<HHI", fmt[:8])
    bits = struct.unpack("<H", fmt[14:16])[0]
    if tag not in (1, 0xFFFE) or bits != 16:
        fail("not 16-bit PCM (format %d, %d bits)" % (tag, bits))
    if channels != 2:
        fail("%d channels instead of 2" % channels)
    return rate, np.frombuffer(samples[: len(samples) // 2 * 2], dtype="<i2").astype(np.int64)


def main():
    if len(sys.argv) < 4:
        fail("usage: check_recording.py SOURCE.cf32 FORMAT RECORDING [SAMPLERATE]")
    source_path, fmt, recording_path = sys.argv[1:4]
    rate = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    source = np.fromfile(source_path, dtype="<f4")

    if fmt == "cf32":
        expected = source.astype(np.float64)
        got = np.fromfile(recording_path, dtype="<f4").astype(np.float64)
        tolerance = 0.0
    elif fmt in ("cs8", "cs16", "cs32"):
        dtype, scale = {"cs8": ("<i1", 127.0), "cs16": ("<i2", 32767.0), "cs32": ("<i4", 2147483520.0)}[fmt]
        expected = np.rint(source.astype(np.float64) * scale)
        got = np.fromfile(recording_path, dtype=dtype).astype(np.float64)
        tolerance = 1.0
    elif fmt == "wav":
        got_rate, got = read_wav(recording_path)
        if rate and got_rate != rate:
            fail("sample rate %d instead of %d" % (got_rate, rate))
        with tempfile.TemporaryDirectory() as tmp:
            ref = tmp + "/ref.wav"
            subprocess.run(["sox", "-t", "raw", "-r", str(rate or 48000), "-e", "floating-point", "-b", "32", "-c", "2",
                            source_path, "-e", "signed-integer", "-b", "16", "-D", ref], check=True)
            _, expected = read_wav(ref)
        expected = expected.astype(np.float64)
        got = got.astype(np.float64)
        tolerance = 1.0
    else:
        fail("unknown format " + fmt)

    if got.size < 2 or got.size % 2:
        fail("recording holds %d values" % got.size)
    n = expected.size // 2
    m = got.size // 2
    exp_c = expected.reshape(n, 2)
    got_c = got.reshape(m, 2)

    # Where in the source the recording starts: the sample whose next few match.
    probe = min(16, m)
    candidates = np.nonzero(np.all(np.abs(exp_c - got_c[0]) <= tolerance, axis=1))[0]
    start = None
    for k in candidates:
        idx = (k + np.arange(probe)) % n
        if np.all(np.abs(exp_c[idx] - got_c[:probe]) <= tolerance):
            start = int(k)
            break
    if start is None:
        fail("the first recorded sample matches no source sample")

    idx = (start + np.arange(m)) % n
    diff = np.abs(exp_c[idx] - got_c)
    worst = float(diff.max())
    if worst > tolerance:
        bad = int(np.argmax(diff.max(axis=1)))
        fail("sample %d differs by %g (recorded %s, expected %s)" % (bad, worst, got_c[bad], exp_c[idx[bad]]))
    print("OK %d" % m)


if __name__ == "__main__":
    main()
