#!/usr/bin/env bash
# The Wine part of the Windows checks, run under a virtual display (build-and-test.sh starts
# it through tools/with-display.sh): the project's VST3 host against the Windows plug-in, then the
# display-free unit tests. Fails on any failed check and on any non-zero exit from Wine.
#
#   run-wine-checks.sh <build-dir> <plugin module> <host exe> [test names...]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: run-wine-checks.sh <build-dir> <module> <host> [tests...]}
module=${2:?}
host=${3:?}
shift 3
tests=("$@")
artefacts=$build/artefacts
mkdir -p "$artefacts"

source "$here/wine-env.sh"
unset WINEPREFIX
wine_prefix_create
trap wine_prefix_remove EXIT
export TLS_WINE_SHARED_PREFIX=$WINEPREFIX
echo "windows: wine prefix $WINEPREFIX"

failures=0
failed_groups=""
# Counts a failed check group and keeps its name for the closing line (CI shows the tail).
failed() { failures=$((failures + 1)); failed_groups+=" [$1]"; }

# --- the host checks --------------------------------------------------------------------------
snapshot=$artefacts/editor-snapshot.png
host_log=$artefacts/vst3host-wine.log
rm -f "$snapshot"
echo "windows: $(basename "$host") $(basename "$module")"
set +e
# JUCE's Windows host loads the module by its inner path, given in Windows form.
timeout --kill-after=30 "${TLS_WINE_TIMEOUT:-900}" "$WINE64" "$host" "$(wine_path "$module")" \
    --expect-name "TovralinLoopScout" \
    --expect-vendor "Tovralin" \
    --expect-category "Fx|Analyzer" \
    --expect-version "2.0.5" \
    --snapshot "$(wine_path "$snapshot")" > "$host_log" 2>&1
host_rc=$?
set -e
"$WINESERVER" -w
# Windows console output ends its lines with CR LF.
sed -i 's/\r$//' "$host_log"
cat "$host_log"

summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$host_log" | tail -n 1 || true)
if ((host_rc != 0)); then
    echo "FAIL windows host: exit code $host_rc under Wine"
    failed "host"
fi
if [[ -z "$summary" ]]; then
    echo "FAIL windows host: no summary line (the host did not finish)"
    failed "host"
elif [[ ! "$summary" =~ ^[0-9]+\ passed,\ 0\ failed ]] || grep -q '^FAIL ' "$host_log"; then
    echo "FAIL windows host: $summary"
    failed "host"
fi
for expected in "expect-name" "expect-vendor" "expect-category" "expect-version"; do
    if ! grep -q "^PASS $expected\$" "$host_log"; then
        echo "FAIL windows host: no passed $expected check"
        failed "host"
    fi
done
# The picture is required whenever the plug-in has an editor.
if grep -q '^PASS snapshot (skipped: the plug-in has no editor)' "$host_log"; then
    echo "windows: the plug-in has no editor yet, so there is no snapshot"
elif [[ ! -s "$snapshot" ]] || [[ "$(head -c 8 "$snapshot" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]]; then
    echo "FAIL windows host: no PNG snapshot of the editor at $snapshot"
    failed "host"
else
    echo "windows: editor snapshot kept at $snapshot"
    # A one-colour picture shows the window frame only, not the plug-in's drawing.
    if [[ "$(python3 "$here/png-colours.py" "$snapshot")" == 1 ]]; then
        echo "NOTE windows host: the editor snapshot is a single colour"
    fi
fi

# --- the display-free unit tests --------------------------------------------------------------
if ((${#tests[@]} > 0)); then
    regex="^($(IFS='|'; echo "${tests[*]}"))\$"
    echo "windows: unit tests under Wine: ${tests[*]}"
    tests_log=$artefacts/unit-tests-wine.log
    set +e
    ctest --test-dir "$build" -R "$regex" --output-on-failure --no-tests=error \
        --timeout "${TLS_WINE_TIMEOUT:-900}" 2>&1 | tee "$tests_log"
    tests_rc=${PIPESTATUS[0]}
    set -e
    "$WINESERVER" -w
    if ((tests_rc != 0)); then
        echo "FAIL windows unit tests under Wine"
        # The failed cases by name, for the closing line: the tail is what CI shows.
        cases=$(sed -n 's/\r$//; s/^\[  FAILED  \] \([^ ]*\) (.*/\1/p; s/^[[:space:]]*[0-9]* - \(.*\)/\1/p' \
            "$tests_log" | sort -u | tr '\n' ' ')
        failed "unit tests${cases:+: ${cases% }}"
    fi
else
    echo "windows: no display-free test programs are defined yet"
fi

# --- closing the plug-in during a stalled download, and the main job ------------------------------
if [[ -f "${TLS_WIN_STANDIN:-}" ]]; then
    if ! "$here/close-while-stalled.sh" "$module" "$host" "$TLS_WIN_STANDIN" "$artefacts"; then
        failed "close while stalled"
    fi
    "$WINESERVER" -w
fi
if [[ "${TLS_WIN_MAINJOB:-1}" != 0 && -f "${TLS_WIN_STANDIN:-}" ]]; then
    root=$(cd "$here/../.." && pwd)
    echo "windows: the main job under Wine"
    set +e
    "$root/tools/mainjob/mainjob.sh" --wine --host "$host" --bundle "$module" \
        --standin "$here/standin-under-wine.sh" --out "$artefacts/mainjob-out" --timeout 150 2>&1 |
        sed 's/^/    /'
    mainjob_rc=${PIPESTATUS[0]}
    set -e
    "$WINESERVER" -w
    if ((mainjob_rc != 0)); then
        echo "FAIL windows main job (outputs in $artefacts/mainjob-out)"
        failed "main job"
    fi
fi

if ((failures > 0)); then
    echo "windows: $failures check group(s) failed:$failed_groups"
    exit 1
fi
echo "windows: all checks passed"
