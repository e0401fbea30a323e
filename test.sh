#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Any sanitizer report fails.
# Then clang checks the lock annotations (scripts/thread-safety.sh) and the
# fuzz targets run for a bounded time (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
bash scripts/configure.sh build-test test
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
(cd build-test && ctest --output-on-failure -j "$(nproc)" "$@")
bash scripts/thread-safety.sh
bash scripts/fuzz.sh
