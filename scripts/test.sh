#!/usr/bin/env bash
# Builds what is not built yet (the tests and benchmarks, after scripts/demo.sh built only
# the program), then runs every test program through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
