#!/usr/bin/env bash
# Fresh Debian 12: installs what is missing, builds Release and launches the standalone program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(bash "$root/scripts/setup.sh" run | tail -n 1)
# Only the program and what it needs; the tests and the other deliverables are left to scripts/test.sh.
cmake --build "$build" -j "$(nproc)" --target TrevikVarnell_QRV7_Standalone
exec "$build/deliverables/TrevikVarnell_QRV7_artefacts/Release/Standalone/TrevikVarnell_QRV7"
