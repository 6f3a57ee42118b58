#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need (only those missing) and configures a Release build.
set -euo pipefail

# Build: compilers, CMake/Ninja, JUCE, GoogleTest, Google Benchmark, clang with libFuzzer for the state fuzzer.
# Tests: a virtual display, X test extension, and two real hosts (Ardour for the VST3, Qtractor's scanner for the CLAP).
packages=(build-essential cmake ninja-build pkg-config juce-modules-source libgtest-dev libbenchmark-dev
          clang libclang-rt-14-dev libxtst-dev
          xvfb xauth fonts-dejavu-core ardour qtractor)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QRV7_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "$build"
