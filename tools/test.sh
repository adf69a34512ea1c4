#!/usr/bin/env bash
# Builds everything and runs every test that is not labelled slow (the Windows cross build
# under Wine is one of the tests). Usage: tools/test.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
jobs="$(nproc)"

"$root/tools/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs"
cd "$build"
ctest --output-on-failure --parallel "$jobs" --label-exclude 'slow|exhaustive|sanitize'
