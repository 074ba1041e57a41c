#!/usr/bin/env bash
# The tests that use threads (the UI executor and the fake shell, the host
# state and its locks, the context thread, the relay client, the set-up's
# monitor and pause tasks, the commands under load) built with
# ThreadSanitizer in build-tsan/ and run; any report fails its test. The same
# set as the sanitized stage of scripts/test.sh: the WebKitGTK shell would
# need suppressions for WebKitGTK, JavaScriptCore and GLib first, and
# ThreadSanitizer cannot see its hand-off through g_idle_add_full.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="${KORVANE_JOBS:-$(nproc)}"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/sanitizers/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" "$@"
