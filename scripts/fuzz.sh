#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [--seconds N] [TARGET...]
# Builds the fuzz targets in build-fuzz/ (clang, libFuzzer, AddressSanitizer,
# UBSan) and runs each target (all of fuzz/corpus/ when none is named) for N
# seconds (default 12, or $VANTU_FUZZ_SECONDS) on a temporary copy of its
# seed corpus, so the repository is never written. Every input of the corpus,
# regression inputs included, runs first. Any crash, leak, timeout or
# sanitizer report fails; the input that caused it is kept in
# build-fuzz/findings/ and the target's log is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${VANTU_FUZZ_SECONDS:-12}
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

build=build-fuzz
cmake -S . -B "$build" -DVANTU_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
echo "fuzz: building ${targets[*]}"
cmake --build "$build" -j 2 --target "${targets[@]}" >"$build/build.log" 2>&1 || {
  tail -n 50 "$build/build.log"
  exit 1
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# The corpus copies and the files the targets write live in memory when
# /dev/shm allows: the configuration target saves files (with fsync) per input.
shm=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && shm=/dev/shm
work=$(mktemp -d "$shm/vantu-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
findings="$build/findings"
mkdir -p "$findings"

failed=()
for target in "${targets[@]}"; do
  corpus="$work/$target"
  mkdir -p "$corpus"
  cp fuzz/corpus/"$target"/* "$corpus"/
  log="$work/$target.log"
  # -close_fd_mask=1: what the code under test prints to standard output is dropped.
  if TMPDIR="$work" "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
      -print_final_stats=1 -artifact_prefix="$findings/$target-" "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target ok (${seconds}s, ${runs:-?} runs, $(ls "$corpus" | wc -l) inputs in corpus)"
  else
    echo "fuzz: $target FAILED; its log:" >&2
    grep -v '^INFO:\|^#[0-9]' "$log" | tail -n 60 >&2
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs in $findings/)" >&2
  exit 1
fi
