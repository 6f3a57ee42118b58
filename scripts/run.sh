#!/usr/bin/env bash
# Fresh Debian 12: installs what is missing, builds Release and launches the standalone program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(bash "$root/scripts/setup.sh" | tail -n 1)
cmake --build "$build" -j "$(nproc)"
app=$(find "$build" -path '*/Standalone/TrevikVarnell_QRV7' -type f -perm -u+x | head -n 1)
if [ -z "$app" ]; then
    echo "Built the engine and its tests; the standalone program is not part of this build yet."
    exit 0
fi
exec "$app"
