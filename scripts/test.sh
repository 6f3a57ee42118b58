#!/usr/bin/env bash
# Fresh Debian 12: installs what is missing, builds Release and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(bash "$root/scripts/setup.sh" test | tail -n 1)
jobs=$(nproc)
cmake --build "$build" -j "$jobs"
cd "$build"
# Some suites open windows: give the whole run a virtual display. Without -noreset the server resets itself
# whenever its last client leaves and drops a connection that comes in meanwhile, so a test could find no
# display by chance while another ends.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j "$jobs"
