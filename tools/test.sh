#!/usr/bin/env bash
# Builds what the tests need and runs every test that is not labelled slow, exhaustive or
# sanitize (the Windows cross build under Wine is one of the tests). Usage: tools/test.sh [build-dir]
#
# Benchmarks, the standalone app and the sanitizer builds are left out of this build (no test
# here runs them); `ctest -L sanitize` builds its own programs first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
jobs="$(nproc)"

"$root/tools/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTLS_BUILD_BENCH=OFF

# The Windows check cross-builds the same sources with mingw: built here, beside the Linux build,
# so that both keep every core busy through each other's serial steps (configuring, linking,
# the static libraries' downloads). Its packages are installed first, so that no two package
# installs overlap. The test repeats the build (then a no-op) and reports any failure of it.
windows_pid=""
trap '[[ -z "$windows_pid" ]] || kill "$windows_pid" 2>/dev/null || true' EXIT
if grep -q '^TLS_WINDOWS_CHECKS:BOOL=ON$' "$build/CMakeCache.txt" &&
    ctest --test-dir "$build" -N -R '^windows_x64_wine$' | grep -q 'Total Tests: 1'; then
    "$root/tools/windows/setup-packages.sh"
    echo "windows: building in the background (log: $build/windows-build.log)"
    TLS_JOBS="$jobs" "$root/tools/windows/build-and-test.sh" --build-only "$build/windows" \
        >"$build/windows-build.log" 2>&1 &
    windows_pid=$!
fi

linux_rc=0
cmake --build "$build" --parallel "$jobs" || linux_rc=$?
if [[ -n "$windows_pid" ]]; then
    wait "$windows_pid" || echo "windows: the build ahead failed (see $build/windows-build.log); the test repeats it"
    windows_pid=""
fi
((linux_rc == 0)) || exit "$linux_rc"

cd "$build"
# The longest tests start first (COST); the Windows check runs beside the others.
ctest --output-on-failure --parallel "$jobs" --label-exclude 'slow|exhaustive|sanitize'
