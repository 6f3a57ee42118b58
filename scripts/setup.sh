#!/usr/bin/env bash
# Installs the Debian 12 packages that one purpose needs (only those missing) and configures a Release
# build for it; prints the build folder as its last line.
#   setup.sh run    what building and running the standalone program needs
#   setup.sh test   that, plus the test and benchmark libraries, clang, a virtual display and two real hosts
set -euo pipefail
purpose=${1:-test}

# Building and running the program: compilers, CMake/Ninja, JUCE (it pulls in the ALSA, X11, freetype and GL
# headers), patch (the build applies deliverables/vst3/juce_VST3_Wrapper.patch to a copy of the framework's
# VST3 client), expat (the saved-state reader), and the fonts the editor draws with (Arial's metric twin and
# mono faces, and a heavy sans face).
packages=(build-essential cmake ninja-build pkg-config juce-modules-source patch libexpat1-dev fonts-liberation2
    fonts-dejavu-core)
hosts=()
if [ "$purpose" = test ]; then
    # Tests and benchmarks: GoogleTest, Google Benchmark, clang with libFuzzer for the state fuzzer, a virtual
    # display and the X test extension; and two real hosts without their desktop extras: Ardour loads the
    # VST3, Qtractor's scanner the CLAP.
    packages+=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev libxtst-dev xvfb xauth)
    hosts=(ardour qtractor)
elif [ "$purpose" != run ]; then
    echo "usage: setup.sh run|test" >&2
    exit 2
fi

missing_of() {
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}

missing=($(missing_of "${packages[@]}"))
missing_hosts=($(missing_of "${hosts[@]}"))

if [ ${#missing[@]} -gt 0 ] || [ ${#missing_hosts[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    apt=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
    {
        echo "Installing: ${missing[*]} ${missing_hosts[*]}"
        "${apt[@]}" update -qq
        [ ${#missing[@]} -eq 0 ] || "${apt[@]}" install -y -qq "${missing[@]}"
        [ ${#missing_hosts[@]} -eq 0 ] || "${apt[@]}" install -y -qq --no-install-recommends "${missing_hosts[@]}"
    } >&2
fi

# The program alone needs neither the test nor the benchmark libraries at configure time.
with_tests=ON
[ "$purpose" = test ] || with_tests=OFF

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QRV7_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQRV7_BUILD_TESTS=$with_tests -DQRV7_BUILD_BENCH=$with_tests >/dev/null
echo "$build"
