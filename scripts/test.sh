#!/usr/bin/env bash
# Runs every test program through ctest (build first with scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d build ] || bash scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
