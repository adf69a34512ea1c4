#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quick when they are all there.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config python3 ccache binutils
    libgtest-dev libbenchmark-dev
    juce-modules-source nlohmann-json3-dev libcurl4-openssl-dev
    xvfb xauth xdotool imagemagick qemu-user libfftw3-dev
    librubberband-dev libsoundtouch-dev
    ardour
    fonts-dejavu-core
    clang libclang-rt-14-dev clang-format-14
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
