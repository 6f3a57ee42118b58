#!/usr/bin/env bash
# Fresh Debian 12: installs what is missing, builds Release and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(bash "$root/scripts/setup.sh" test | tail -n 1)
jobs=$(nproc)
cmake --build "$build" -j "$jobs"
cd "$build"
# Some suites open windows: give the whole run a virtual display.
exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs"
