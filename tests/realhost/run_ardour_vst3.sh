#!/bin/sh
# Loads the built VST3 bundle in Ardour's headless Lua session tool (Debian package "ardour").
# Usage: run_ardour_vst3.sh <bundle.vst3> <source dir> <lua script>
# Exit codes: 0 pass, 1 fail, 77 skipped (no Ardour on this machine).

bundle=$1
sourceDir=$2
script=$3

luaTool=$(command -v ardour7-lua 2>/dev/null || true)
if [ -z "$luaTool" ]; then
    echo "SKIPPED: ardour7-lua not found; install the Debian package 'ardour' to run this test"
    exit 77
fi

# The VST3 scanner lives next to luasession, whose folder the ardour7-lua launcher names.
ardourLib=$(sed -n 's|^export ARDOUR_DLL_PATH=||p' "$luaTool" | head -n 1)
[ -n "$ardourLib" ] || ardourLib=/usr/lib/ardour7
scanner=$ardourLib/ardour-vst3-scanner
if [ ! -x "$scanner" ]; then
    echo "SKIPPED: $scanner not found (unexpected layout of the 'ardour' package)"
    exit 77
fi

# The bundle may be given as <bundle>/Contents/x86_64-linux/../..: resolve it.
if [ -d "$bundle" ]; then
    bundle=$(cd "$bundle" && pwd -P)
fi
if [ ! -f "$bundle/Contents/x86_64-linux/$(basename "$bundle" .vst3).so" ]; then
    echo "FAILED: no VST3 bundle at $bundle (build the TrevikVarnell_QRV7_VST3 target)"
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qrv7-ardour.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT INT TERM

# A private home keeps Ardour's configuration and plug-in cache out of the user's; the search
# path holds only a copy of our bundle. Ardour takes a cache entry written within a second or so of the
# module's last change for a stale one, and then lists no plug-in: the copy is dated a minute back, so a
# bundle linked just before the test runs is listed all the same.
mkdir -p "$work/home" "$work/vst3"
cp -R "$bundle" "$work/vst3/"
find "$work/vst3" -exec touch -d '1 minute ago' {} +
HOME=$work/home
XDG_CONFIG_HOME=$work/home/.config
XDG_CACHE_HOME=$work/home/.cache
VST3_PATH=$work/vst3
QRV7_SESSION_DIR=$work/session
QRV7_SOURCE_DIR=$sourceDir
export HOME XDG_CONFIG_HOME XDG_CACHE_HOME VST3_PATH QRV7_SESSION_DIR QRV7_SOURCE_DIR

# Ardour's tools only read the plug-in cache; its scanner writes the cache entry for our bundle.
echo "== ardour-vst3-scanner"
LD_LIBRARY_PATH=$ardourLib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
    timeout 30 "$scanner" -v -f "$work/vst3/$(basename "$bundle")" > "$work/scan.log" 2>&1
scanStatus=$?
cat "$work/scan.log"
if [ $scanStatus -ne 0 ] || ! grep -q "Found Plugin" "$work/scan.log"; then
    echo "FAILED: Ardour's VST3 scanner did not accept the bundle (exit $scanStatus)"
    exit 1
fi

echo "== ardour7-lua $(basename "$script")"
timeout 100 "$luaTool" "$script" > "$work/lua.log" 2>&1
luaStatus=$?
cat "$work/lua.log"

status=0
if [ $luaStatus -ne 0 ]; then
    echo "FAILED: the Ardour session script ended with exit code $luaStatus"
    status=1
fi
if ! grep -q "^QRV7-REALHOST: PASS" "$work/lua.log"; then
    echo "FAILED: the Ardour session script did not finish"
    status=1
fi
# Any error Ardour reports fails the test (its messages start with "[ERROR]:").
if grep -q '^\[ERROR\]' "$work/scan.log" "$work/lua.log"; then
    echo "FAILED: Ardour reported errors"
    status=1
fi
exit $status
