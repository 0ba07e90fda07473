#!/usr/bin/env bash
# Installs what is needed, builds, and decodes the shipped recording of a CCSDS QPSK link
# with the shipped pipeline. The program runs with a throw-away user directory; the output
# folder is kept and named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Only the program and what it links: the tests and benchmarks are built by scripts/test.sh.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target tessary
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
out=$(mktemp -d -t tessary-demo-XXXXXX)
recording=resources/recordings/ccsds_qpsk_demo.wav
echo "== tessary pipeline ccsds_qpsk_generic baseband $recording $out"
start=$(date +%s%N)
HOME="$home" ./build/src-cli/tessary pipeline ccsds_qpsk_generic baseband "$recording" "$out" 2>&1 |
  grep -E "Signal : SNR|Decoded |Fatal|Error (running|processing)" || true
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "== what came out (in $((elapsed_ms / 1000)).$(printf %03d $((elapsed_ms % 1000))) s, start-up included):"
ls -l "$out"
frames=$(( $(stat -c %s "$out/ccsds_qpsk_generic.cadu") / 1024 ))
echo "$frames frames of 1024 bytes (sync marker first) in $out/ccsds_qpsk_generic.cadu"
if cmp -s "$out/ccsds_qpsk_generic.cadu" resources/recordings/ccsds_qpsk_demo.cadu; then
  echo "every frame equals what the transmitter sent"
else
  echo "the frames differ from what the transmitter sent" >&2
  exit 1
fi
