#!/usr/bin/env bash
# The main job: installs what it needs, builds the plug-in, the project's VST3 host and the
# service stand-in, then plays the user's part through the real plug-in (tools/mainjob/mainjob.sh):
# music at the host tempo with a playing transport, log in, record 4 bars, get matches, buy and
# preview the best one in time and in key, drag it out. Prints one line per step; exits non-zero
# with the failing step's message.
# Usage: tools/run.sh [--tempo BPM] [--seconds N] [--input FILE.wav] [--out DIR]
#                     [--service URL] [--user EMAIL --password TEXT] [build-dir]
# --user and --password name the account to log in with (default: the stand-in's user), for
# a service with other accounts.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
args=()
while (($#)); do
    case "$1" in
        --tempo | --seconds | --input | --out | --service | --user | --password)
            (($# >= 2)) || { echo "run.sh: $1 needs a value" >&2; exit 2; }
            args+=("$1" "$2"); shift 2 ;;
        --*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
        *) build="$1"; shift ;;
    esac
done
[[ " ${args[*]-} " == *" --out "* ]] || args+=(--out "$root/mainjob-out")

t0=$(date +%s)
"$root/tools/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target TovralinLoopScout_VST3 tls_vst3host tls_service_standin_app
echo "built in $(($(date +%s) - t0)) s"

"$root/tools/mainjob/mainjob.sh" \
    --host "$build/tools/vst3host/tls_vst3host_artefacts/Release/tls_vst3host" \
    --bundle "$build/TovralinLoopScout_artefacts/Release/VST3/TovralinLoopScout.vst3" \
    --standin "$build/tools/service-standin/tls_service_standin" \
    "${args[@]}"
