#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz (libFuzzer, clang 19, with the
# address and undefined-behaviour sanitizers) and runs each one in turn.
#
#   bash scripts/fuzz.sh [--seconds N] [--corpus DIR] [--jobs N] [TARGET...]
#
# By hand it runs every target for 10 minutes and keeps what it learns in a
# corpus outside the repository (default: ~/.cache/korvane-fuzz/TARGET), so
# the next run starts where this one ended. CI runs it for a few seconds per
# target with a throw-away corpus. The committed seeds (tests/fuzz/seeds) and
# the built-in sample are read as well but never written.
#
# A crash, a sanitizer report or a broken property stops the run: libFuzzer
# prints the report and keeps the input under DIR/findings/. Turn it into a
# regular test (its input as a fixture) before fixing it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

seconds=600
corpus_root="${XDG_CACHE_HOME:-$HOME/.cache}/korvane-fuzz"
jobs="${KORVANE_JOBS:-$(nproc)}"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --corpus) corpus_root="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DKORVANE_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" --target korvane_fuzz

if [ "${#targets[@]}" -eq 0 ]; then
  for binary in "$build"/fuzz/*_fuzz; do targets+=("$(basename "$binary" _fuzz)"); done
fi

# Where the format has keywords, the mutator gets them as a dictionary.
dictionary_for() {
  case "$1" in
    json) echo json ;;
    snapshot) echo snapshot ;;
    state) echo state ;;
    link|url|base64|uuid) echo link ;;
    relay|asset_path) echo relay ;;
    delivery|scene_report|language|profile|handover|page_command) echo json ;;
    xdg_entry) echo xdg ;;
  esac
}

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:allocator_may_return_null=1"
# Reports name functions and lines through binutils' addr2line when LLVM's
# own symbolizer is not installed.
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-19 || command -v addr2line || true)}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

summary=()
status=0
for target in "${targets[@]}"; do
  binary="$build/fuzz/${target}_fuzz"
  [ -x "$binary" ] || { echo "no fuzz target named $target" >&2; exit 2; }
  corpus="$corpus_root/$target"
  findings="$corpus_root/findings/$target"
  mkdir -p "$corpus" "$findings"
  inputs=("$corpus" "tests/fuzz/seeds/$target")
  [ -d "$build/fuzz/seeds/$target" ] && inputs+=("$build/fuzz/seeds/$target")
  options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" -timeout=60 -rss_limit_mb=4096)
  dict="$(dictionary_for "$target")"
  [ -n "$dict" ] && options+=(-dict="tests/fuzz/dictionaries/$dict.dict")
  log="$corpus_root/$target.log"
  printf '\n==> fuzz %s for %ss (%s)\n' "$target" "$seconds" "$(date +%T)"
  if "$binary" "${options[@]}" "${inputs[@]}" >"$log" 2>&1; then
    result=ok
  else
    result=FINDING
    status=1
    tail -n 60 "$log"
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  summary+=("$(printf '%-14s %12s runs %9s/s %6s inputs  %s' "$target" "${runs:-?}" "${rate:-?}" \
    "$(find "$corpus" -type f | wc -l)" "$result")")
done

printf '\n==> fuzz summary\n'
printf '%s\n' "${summary[@]}"
exit "$status"
