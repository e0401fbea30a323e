#!/usr/bin/env bash
# Usage: scripts/configure.sh BUILD_DIR [release|test]
# Configures and builds the project in BUILD_DIR: "release" is the optimised
# build of the program folder, "test" the sanitized build the tests run in.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
kind=${2:-release}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release -DVANTU_TESTS=OFF) ;;
  test) flags=(-DCMAKE_BUILD_TYPE=Debug -DVANTU_SANITIZE=ON -DVANTU_BENCH=OFF) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
