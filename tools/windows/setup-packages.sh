#!/usr/bin/env bash
# Installs what the Windows cross build needs (mingw-w64, clang for the FFT's processor copies,
# Wine, a virtual display, the tools for unpacking Debian source packages). Quick when
# everything is already there.
set -euo pipefail

packages=(
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 xvfb xauth dpkg-dev
    cmake ninja-build python3 binutils-mingw-w64-x86-64 juce-modules-source googletest clang
    nlohmann-json3-dev
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    if [[ "$status" != "installed" ]]; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    echo "windows: packages already installed"
    exit 0
fi

echo "windows: installing ${missing[*]}"
sudo_cmd=()
if ((EUID != 0)); then
    sudo_cmd=(sudo)
fi
# Other jobs on the machine may hold the dpkg lock for a while; wait instead of failing.
apt_opts=(-o DPkg::Lock::Timeout=900 -o Acquire::Retries=3)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update -qq
"${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}"
