#!/bin/sh
# Makes the WAV and RF64 fixtures of the baseband tests with programs CI does not install
# (sox, ffmpeg). The samples are a fixed pattern the tests compute themselves:
#   frame k, channel c (0 = I, 1 = Q), n = 2k + c:
#     u8:  (n * 37 + 11) mod 256
#     s16: ((n * 7919 + 3) mod 65536) - 32768
#     f32: sin(0.01 n) as float32
# Run from this folder: sh make_fixtures.sh
set -eu
FRAMES=600
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

/usr/bin/python3 - "$tmp" "$FRAMES" <<'PY'
import sys, numpy as np
out, frames = sys.argv[1], int(sys.argv[2])
n = np.arange(2 * frames, dtype=np.int64)
((n * 37 + 11) % 256).astype(np.uint8).tofile(out + "/u8.raw")
(((n * 7919 + 3) % 65536) - 32768).astype("<i2").tofile(out + "/s16.raw")
np.sin(0.01 * n).astype("<f4").tofile(out + "/f32.raw")
PY

# sox: canonical 44-byte headers.
sox -t raw -r 48000 -c 2 -e unsigned-integer -b 8 "$tmp/u8.raw" sox_u8.wav
sox -t raw -r 250000 -c 2 -e signed-integer -b 16 "$tmp/s16.raw" sox_s16.wav
sox -t raw -r 96000 -c 2 -e floating-point -b 32 "$tmp/f32.raw" sox_f32.wav

# ffmpeg: RF64, and WAV with a LIST and a bext chunk before the samples.
ff="ffmpeg -hide_banner -loglevel error -y"
$ff -f s16le -ar 1000000 -ac 2 -i "$tmp/s16.raw" -c:a pcm_s16le -rf64 always ffmpeg_rf64_s16.wav
$ff -f s16le -ar 192000 -ac 2 -i "$tmp/s16.raw" -c:a pcm_s16le -write_bext 1 -metadata title=pass -metadata comment=tessary ffmpeg_chunks_s16.wav
$ff -f f32le -ar 2400000 -ac 2 -i "$tmp/f32.raw" -c:a pcm_f32le -rf64 always ffmpeg_rf64_f32.wav
