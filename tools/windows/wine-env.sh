# Sourced by the Windows scripts: runs Windows programs under Debian's 64-bit Wine in a
# private, throw-away prefix.
#
#   wine_prefix_create         sets up $WINEPREFIX (a new temporary folder when unset)
#   wine_run <exe> [args...]   runs a program; returns its exit code
#   wine_path <unix path>      prints the Windows form (drive Z: is the Unix root)
#   wine_prefix_remove         waits for the prefix's wineserver, then deletes the prefix
#   wine_appdata               prints the prefix user's roaming application-data folder (Unix form)

# Debian puts the 64-bit loader in Wine's library folder, not on the PATH.
wine_find_tool() {
    local name=$1 dir
    for dir in /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine /usr/lib64/wine; do
        if [[ -x "$dir/$name" ]]; then
            echo "$dir/$name"
            return 0
        fi
    done
    command -v "$name"
}

WINE64=$(wine_find_tool wine64) || { echo "wine64 not found (install wine64)" >&2; return 1; }
WINESERVER=$(wine_find_tool wineserver) || { echo "wineserver not found" >&2; return 1; }
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installers (they would try to download), no crash dialog.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d;winedbg.exe=d"

wine_path() {
    local p
    p=$(realpath -m "$1")
    echo "Z:${p//\//\\}"
}

wine_prefix_create() {
    if [[ -z "${WINEPREFIX:-}" ]]; then
        WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tls-wine-XXXXXX")
        TLS_WINE_OWN_PREFIX=1
    fi
    export WINEPREFIX
    # Wine links the Windows user folders (Documents, AppData) into $HOME: a home inside the
    # throw-away prefix keeps every Windows program of the run away from the real user's files.
    export HOME="$WINEPREFIX/home"
    mkdir -p "$HOME/Documents"
    "$WINESERVER" -w
    "$WINE64" wineboot -u > /dev/null 2>&1 || true
    "$WINESERVER" -w
    [[ -f "$WINEPREFIX/system.reg" ]] || { echo "wineboot did not create $WINEPREFIX" >&2; return 1; }
    # A crashing program must end with an error, not wait in Wine's debugger.
    "$WINE64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Debugger /t REG_SZ /d '' /f > /dev/null 2>&1
    "$WINE64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Auto /t REG_SZ /d 1 /f > /dev/null 2>&1
    "$WINE64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        > /dev/null 2>&1
    "$WINESERVER" -w
}

wine_run() {
    "$WINE64" "$@"
}

wine_appdata() {
    local dir
    for dir in "$WINEPREFIX"/drive_c/users/*/AppData/Roaming; do
        [[ "$dir" == */users/Public/* ]] && continue
        echo "$dir"
        return 0
    done
    return 1
}

wine_prefix_remove() {
    [[ -n "${WINEPREFIX:-}" ]] || return 0
    "$WINESERVER" -w
    if [[ "${TLS_WINE_OWN_PREFIX:-0}" == 1 ]]; then
        rm -rf "$WINEPREFIX"
        unset WINEPREFIX TLS_WINE_OWN_PREFIX
    fi
}
