#!/usr/bin/env bash
# The Windows x64 build and its checks, from a clean clone or an existing build folder:
#   1. installs the packages (mingw-w64, Wine, Xvfb) when missing;
#   2. builds the static Windows libraries from Debian's source packages (once per folder);
#   3. cross-builds the VST3 plug-in, the project's VST3 host and the display-free tests;
#   4. checks the plug-in module with objdump (exports, imported DLLs);
#   5. under Wine on a virtual display: the host checks against the plug-in (editor snapshot
#      kept in <build-dir>/artefacts), the display-free unit tests, closing the plug-in while
#      a download is stalled, and the main job (tools/mainjob/mainjob.sh --wine) with the
#      Windows host, plug-in and stand-in (outputs in <build-dir>/artefacts/mainjob-out).
# Fails on any failed check or non-zero exit from Wine.
#
#   tools/windows/build-and-test.sh [--build-only] [build-dir]      (default: <repo>/build-win)
#
# --build-only stops after step 3 (tools/test.sh builds ahead this way, beside the Linux build,
# and the test then finds everything built).
#
# Environment: TLS_JOBS (parallel jobs, default: number of processors), TLS_WIN_DEPS_DIR
# (static libraries, default: <build-dir>/deps), TLS_WIN_TESTS (test programs run under Wine,
# default: "test_vector test_stretch test_stretch_levels test_core test_plugin test_results test_service_transport"),
# TLS_WINE_TIMEOUT (seconds per Wine program, default 900), TLS_WIN_MAINJOB (0: leave out the
# main job under Wine).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build_only=""
if [[ "${1:-}" == "--build-only" ]]; then
    build_only=1
    shift
fi
build=${1:-$root/build-win}
mkdir -p "$build"
build=$(cd "$build" && pwd)
deps=${TLS_WIN_DEPS_DIR:-$build/deps}
jobs=${TLS_JOBS:-$(nproc)}
read -r -a wanted_tests <<< "${TLS_WIN_TESTS:-test_vector test_stretch test_stretch_levels test_core test_plugin test_results test_service_transport}"
started=$SECONDS

"$here/setup-packages.sh"
TLS_JOBS=$jobs "$here/build-deps.sh" "$deps"

juce_dir=$(dpkg -L juce-modules-source | sed -n 's|/JUCEConfig.cmake$||p' | head -n 1)
[[ -n "$juce_dir" ]] || { echo "JUCE's CMake package not found" >&2; exit 1; }

echo "windows: configuring $build"
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DTLS_WIN_DEPS_PREFIX="$deps/prefix" \
    -DJUCE_DIR="$juce_dir" \
    -DZLIB_USE_STATIC_LIBS=ON \
    -DCMAKE_BUILD_TYPE=Release \
    -DTLS_BUILD_TESTS=ON \
    -DTLS_BUILD_BENCH=OFF \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$here/wine-run.sh" > "$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; exit 1; }

# Only the display-free test programs that exist so far are built and run.
tests=()
for t in "${wanted_tests[@]}"; do
    if ninja -C "$build" -t query "$t" > /dev/null 2>&1; then
        tests+=("$t")
    else
        echo "windows: no target $t yet, skipped"
    fi
done

echo "windows: building (-j$jobs)"
ninja -C "$build" -j "$jobs" TovralinLoopScout_VST3 tls_vst3host tls_service_standin_app "${tests[@]}"
if [[ -n "$build_only" ]]; then
    echo "windows: built in $((SECONDS - started)) s"
    exit 0
fi

module=$build/TovralinLoopScout_artefacts/Release/VST3/TovralinLoopScout.vst3/Contents/x86_64-win/TovralinLoopScout.vst3
host=$build/tools/vst3host/tls_vst3host_artefacts/Release/tls_vst3host.exe
[[ -f "$host" ]] || host=$(find "$build/tools" -name tls_vst3host.exe -type f | head -n 1)

echo "windows: checking $(basename "$module") with objdump"
"$here/check-dll.sh" "$module"

export TLS_WIN_STANDIN=$build/tools/service-standin/tls_service_standin.exe
# A display of its own, so that the Linux tests may run at the same time.
"$root/tools/with-display.sh" --screen 1280x1024x24 \
    "$here/run-wine-checks.sh" "$build" "$module" "$host" "${tests[@]}"

echo "windows: done in $((SECONDS - started)) s"
