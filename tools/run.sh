#!/usr/bin/env bash
# The main job: builds the plug-in and the project's VST3 host, then loads the plug-in in the
# host and runs a generated signal through it with a simulated play-head.
# Usage: tools/run.sh [--tempo BPM] [--seconds N] [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tempo=124
seconds=8
build="$root/build"
while (($#)); do
    case "$1" in
        --tempo) tempo="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        *) build="$1"; shift ;;
    esac
done

"$root/tools/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target TovralinLoopScout_VST3 tls_vst3host

bundle="$build/TovralinLoopScout_artefacts/Release/VST3/TovralinLoopScout.vst3"
host="$(find "$build" -type f -name tls_vst3host -perm -u+x | head -n 1)"
"$host" "$bundle" --tempo "$tempo" --run-seconds "$seconds"
