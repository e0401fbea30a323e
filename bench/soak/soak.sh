#!/usr/bin/env bash
# The host's soak: builds the release program folder and runs soak_bench
# (200 terminals, download passes against a misbehaving stand-in cloud, the
# host killed with SIGKILL at random moments). Not part of CI.
# Usage: bench/soak/soak.sh [--seconds N] [--terminals N]
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/configure.sh build release > /dev/null
exec build/bench/soak_bench "$@"
