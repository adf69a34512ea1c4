#!/usr/bin/env bash
# Runs one Windows program under Wine and passes on its exit code. CTest uses it as the cross
# build's emulator. It runs in the prefix that run-wine-checks.sh made for the whole run
# (TLS_WINE_SHARED_PREFIX) or else in a temporary prefix of its own; never in the user's.
#
#   wine-run.sh <program.exe> [args...]
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/wine-env.sh" || exit 1

if [[ -n "${TLS_WINE_SHARED_PREFIX:-}" ]]; then
    export WINEPREFIX=$TLS_WINE_SHARED_PREFIX
    export HOME="$WINEPREFIX/home" # as when the prefix was made: never the real user's files
else
    unset WINEPREFIX
    wine_prefix_create || exit 1
    trap wine_prefix_remove EXIT
fi

# A hung program fails the run instead of blocking it.
timeout --kill-after=30 "${TLS_WINE_TIMEOUT:-900}" "$WINE64" "$@"
