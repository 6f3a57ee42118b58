#!/bin/sh
# Starts the standalone program, checks that it is still running after 3 s, then stops it.
# Audio devices may be absent; the program must come up regardless. It needs a display: without
# one, the check reruns itself under a virtual X server.
set -u
app="$1"

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0" "$@"
fi

# The program keeps its settings file in the home folder: give it a throw-away one.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" >"$home/out.log" 2>&1 &
pid=$!

sleep 3
if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    for _ in 1 2 3 4 5; do
        kill -0 "$pid" 2>/dev/null || break
        sleep 1
    done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo "standalone program ran for 3 s"
    exit 0
fi

wait "$pid"
status=$?
echo "standalone program exited early with status $status"
cat "$home/out.log"
exit 1
