#!/usr/bin/env bash
# Usage: scripts/thread-safety.sh
# Builds the libraries and programs in build-tsa/ with clang and its
# thread-safety analysis as an error (VANTU_THREAD_SAFETY): state marked
# GUARDED_BY a Mutex touched without it, a function that REQUIRES a lock
# called without it, or one that EXCLUDES a lock called with it, fails the
# build, and the analysis's report is printed. No tests or benchmarks: the
# analysis looks at the code, nothing runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-tsa
# Unoptimised and without debug information: only the compiler's checks matter.
cmake -S . -B "$build" -DVANTU_THREAD_SAFETY=ON -DVANTU_TESTS=OFF -DVANTU_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
echo "thread-safety: building with clang's -Wthread-safety as an error"
if ! cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1; then
  if grep -q 'Werror,-Wthread-safety' "$build/build.log"; then
    echo "thread-safety: lock rules broken:" >&2
    grep -A3 'Werror,-Wthread-safety' "$build/build.log" | head -n 80 >&2
  else
    tail -n 50 "$build/build.log" >&2
  fi
  exit 1
fi
echo "thread-safety: ok"
