#!/usr/bin/env bash
# Installs what is needed, builds, and runs tessary on a built-in example in a
# throw-away user directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
demo_home=$(mktemp -d)
trap 'rm -rf "$demo_home"' EXIT
echo "== tessary, with a fresh user directory in $demo_home"
HOME="$demo_home" ./build/src-cli/tessary --help
