#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need (only those missing) and configures a Release build;
# prints the build folder as its last line.
set -euo pipefail

# Build: compilers, CMake/Ninja, JUCE, GoogleTest, Google Benchmark, clang with libFuzzer for the state fuzzer;
# tests: a virtual display and the X test extension.
packages=(build-essential cmake ninja-build pkg-config juce-modules-source libgtest-dev libbenchmark-dev
          clang libclang-rt-14-dev libxtst-dev xvfb xauth fonts-dejavu-core)
# Two real hosts for the tests, without their desktop extras: Ardour loads the VST3, Qtractor's scanner the CLAP.
hosts=(ardour qtractor)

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

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QRV7_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "$build"
