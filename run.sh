#!/usr/bin/env bash
# The system's main job: installs what is missing, builds the optimised
# program folder build/program/, then runs the office host against the
# stand-in cloud on this machine: VantuCloud on 127.0.0.1:8083 with its sample
# fixture, and VantuService in the foreground, logging to the terminal too.
# Ctrl-C stops both.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
bash scripts/configure.sh build release
program="$(pwd)/build/program"
data="$(pwd)/build/demo-data"   # the host's data folder when no console user is logged in
mkdir -p "$data"

"$program/VantuCloud" --port 8083 --bind 127.0.0.1 --fixture "$program/cloud-fixture.json" \
  --journal "$data/cloud-journal.jsonl" &
cloud=$!
trap 'kill "$cloud" 2>/dev/null || true; wait "$cloud" 2>/dev/null || true' EXIT

echo "Stand-in cloud on 127.0.0.1:8083 (journal: $data/cloud-journal.jsonl)"
echo "VantuService: TCP 8136, UDP 8436, data in $data (or the console user's ~/.local/share/pelmo/)"
echo "Logs: ${TMPDIR:-/tmp}/pelmo_logs/. Ctrl-C stops both."
cd "$data"
GLOG_alsologtostderr=1 "$program/VantuService" || true
