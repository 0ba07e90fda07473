#!/usr/bin/env bash
# Builds the fuzz targets into build-fuzz/ (clang, the core instrumented) and runs one of
# them, or all in turn, for a while each with its own input size limit.
#   scripts/fuzz.sh [target ...]   e.g. scripts/fuzz.sh fuzz_iers
# FUZZ_SECONDS (default 600) is the run time per target, FUZZ_JOBS the build's -j.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-600}"
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for f in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARY_FUZZ=ON -DTESSARY_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"${FUZZ_JOBS:-$(nproc)}" --target "${targets[@]}"

for t in "${targets[@]}"; do
  max_len=$(sed -n 's/^max_len = //p' "build-fuzz/tests/fuzz/$t.options")
  corpus="build-fuzz/corpus/$t"
  mkdir -p "$corpus"
  echo "== $t: ${seconds} s, inputs up to $max_len bytes"
  "build-fuzz/tests/fuzz/$t" -max_len="$max_len" -max_total_time="$seconds" -print_final_stats=1 "$corpus"
done
