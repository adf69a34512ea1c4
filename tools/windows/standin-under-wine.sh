#!/usr/bin/env bash
# Runs the Windows build of the service stand-in under Wine, in the prefix of the current run
# (TLS_WINE_SHARED_PREFIX), so that the main job's scripts can start it like the native one.
# Its lines end with CR LF.
#
#   TLS_WIN_STANDIN=<tls_service_standin.exe> standin-under-wine.sh [stand-in options...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/wine-env.sh"
: "${TLS_WINE_SHARED_PREFIX:?run it inside run-wine-checks.sh}"
: "${TLS_WIN_STANDIN:?TLS_WIN_STANDIN names the stand-in program (.exe)}"
export WINEPREFIX=$TLS_WINE_SHARED_PREFIX
export HOME="$WINEPREFIX/home"
exec "$WINE64" "$TLS_WIN_STANDIN" "$@"
