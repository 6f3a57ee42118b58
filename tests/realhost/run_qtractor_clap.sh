#!/bin/sh
# Qtractor's plug-in scanner, built on the official CLAP headers, reads the built CLAP library through
# its own declarations of the interface (Debian package "qtractor").
# Usage: run_qtractor_clap.sh <library.clap>
# Exit codes: 0 pass, 1 fail, 77 skipped (no Qtractor on this machine).

library=$1
scanner=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan

if [ ! -x "$scanner" ]; then
    echo "SKIPPED: $scanner not found; install the Debian package 'qtractor' to run this test"
    exit 77
fi

output=$(echo "CLAP:$library" | timeout 30 "$scanner" 2>/dev/null | head -n 1)
echo "$output"

# type | name | audio ins:outs | MIDI ins:outs | parameters:outputs | flags | file | index | id
# (every field the plug-in decides is checked; the flags are the scanner's own summary)
failed=0
check() {
    field=$(printf '%s\n' "$output" | cut -d '|' -f "$1")
    if [ "$field" != "$2" ]; then
        echo "FAILED: field $1 is '$field', expected '$2'"
        failed=1
    fi
}

[ "$(printf '%s\n' "$output" | awk -F '|' '{ print NF }')" -ge 7 ] || { echo "FAILED: fewer than 7 fields"; exit 1; }
check 1 "CLAP"
check 2 "Trevik Varnell QRV-7"
check 3 "2:2"
check 4 "1:0"
check 5 "21:0"
check 7 "$library"
exit $failed
