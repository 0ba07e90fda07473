#!/usr/bin/env bash
# Installs what is needed, builds, and decodes the shipped recording of a CCSDS QPSK link
# with the shipped pipeline, in a throw-away user directory and output folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
recording=resources/recordings/ccsds_qpsk_demo.wav
echo "== tessary pipeline ccsds_qpsk_generic baseband $recording $work/out"
start=$(date +%s%N)
HOME="$work" ./build/src-cli/tessary pipeline ccsds_qpsk_generic baseband "$recording" "$work/out" 2>&1 |
  grep -E "Processing data to level|Signal : SNR|Decoded |rror" || true
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "== what came out (in $((elapsed_ms / 1000)).$(printf %03d $((elapsed_ms % 1000))) s):"
ls -l "$work/out"
frames=$(( $(stat -c %s "$work/out/ccsds_qpsk_generic.cadu") / 1024 ))
echo "$frames frames of 1024 bytes in $work/out/ccsds_qpsk_generic.cadu (removed on exit)"
if cmp -s "$work/out/ccsds_qpsk_generic.cadu" resources/recordings/ccsds_qpsk_demo.cadu; then
  echo "every frame equals what the transmitter sent"
else
  echo "the frames differ from what the transmitter sent" >&2
  exit 1
fi
