#!/usr/bin/env bash
# Renders the whole editor at its opening size (1091 x 651) to docs/editor.png, in-process and without
# a display. Uses the test build (the renderer is built with the test programs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(bash "$root/scripts/setup.sh" test | tail -n 1)
cmake --build "$build" -j "$(nproc)" --target qrv7_editor_snapshot
mkdir -p "$root/docs"
"$build/tests/editor/qrv7_editor_snapshot" "$root/docs/editor.png"
