#!/usr/bin/env bash
# Installs what is missing and builds the optimised program folder build/program/.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
bash scripts/configure.sh build release
echo "Program folder ready: $(pwd)/build/program"
