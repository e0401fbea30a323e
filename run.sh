#!/usr/bin/env bash
# The system's main job: installs what is missing, builds the optimised
# program folder build/program/, then runs a whole office on this machine and
# tells its story (build/demo/office_demo): the stand-in cloud with a sample
# company, VantuService, Launcher and pelmorunner with the component, an
# online login, a download pass, the cloud going down and an offline login.
# The office then keeps running until Ctrl-C, which stops everything it
# started. Its logs and data stay in build/demo-office/.
# Options are passed on: --time-scale X (faster timetable), --rows N.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
mkdir -p build
echo "Building the program folder build/program/ (a few minutes the first time; log: build/build.log) ..."
if ! bash scripts/configure.sh build release > build/build.log 2>&1; then
  tail -n 30 build/build.log
  echo "The build failed; the whole log is in build/build.log." >&2
  exit 1
fi
exec build/demo/office_demo --folder "$(pwd)/build/demo-office" "$@"
