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

# The core, the fake shell, the set-up and the relay client once more with the
# address and undefined-behaviour sanitizers, in a build folder of their own:
# a finding ends its test, which fails. The GTK shell, the X11 desktop and the
# program as a process are left to the plain build above (what the sanitizers
# see there belongs to WebKitGTK, GLib and X).
sanitized() {
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1" \
  LSAN_OPTIONS="suppressions=$here/tests/sanitizers/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/sanitizers/tsan.supp" \
  "$@"
}
step "host: sanitized build (address, undefined behaviour)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$jobs"
step "host: sanitized tests (address, undefined behaviour)"
sanitized ctest --test-dir build-asan --output-on-failure -j "$jobs"

# Every reader of outside input under libFuzzer for a few seconds each, from
# the committed seeds; scripts/fuzz.sh alone runs them longer.
step "host: fuzz targets"
bash scripts/fuzz.sh --seconds "${KORVANE_FUZZ_SECONDS:-4}" --corpus "$(mktemp -d "${TMPDIR:-/tmp}/korvane-fuzz.XXXXXX")" \
  --jobs "$jobs"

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
