#!/usr/bin/env bash
# Builds the program's test build and times N deliveries (default 20) through
# the loopback relay simulator: see tests/e2e/bench-deliveries.mjs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 8 --target korvane-desktop-e2e
KORVANE_E2E_PROGRAM="$here/build/korvane-desktop-e2e" tests/e2e/isolated.sh node tests/e2e/bench-deliveries.mjs "${1:-20}"
