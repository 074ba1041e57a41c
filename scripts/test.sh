#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the host's C++
# tests natively, the same tests cross-built for Windows under wine, and the
# pages' tests (logic in node, real-browser tests in Chromium). The host build
# also builds the pages it embeds.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="${KORVANE_JOBS:-$(nproc)}"  # a shared machine may ask for fewer

step() { printf '\n==> %s (%s)\n' "$1" "$(date +%T)"; }

step "set-up"
bash scripts/setup.sh

step "host: native build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

step "host: native tests"
# Some tests open real windows; give them a display of their own.
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir build --output-on-failure -j "$jobs" -LE e2e

step "host: Windows cross build"
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-posix.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-win -j "$jobs"

# One at a time: the desktop and launcher tests look for top-level windows, and
# wine shares one window station between the processes of a prefix. A
# persistent wineserver, with wine's own services started before ctest, saves
# seconds per test and keeps those services off ctest's output pipes.
step "host: Windows tests under wine"
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
xvfb-run -a sh -c 'wineserver -p; wineboot -i >/dev/null 2>&1; ctest --test-dir build-win --output-on-failure'

# The page tests also drive the host build's WebKitGTK windows; naming the
# build makes them refuse to run without it.
step "pages: tests"
(cd pages && npx tsc --noEmit && KORVANE_HOST_BUILD="$here/build" npx vitest run)

# The end-to-end runs start the whole program many times over, kill it under
# gdb and wait on it with time limits; run beside hundreds of other tests they
# were starved past those limits, so they get the machine to themselves last.
step "end to end: the program against the relay and website simulators"
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir build --output-on-failure -L e2e -j 4
