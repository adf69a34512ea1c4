#!/usr/bin/env bash
# Checks a Windows VST3 module with objdump: a 64-bit PE, exactly the three VST3 entry points
# exported, and only Windows system DLLs imported (a mingw runtime or codec DLL there would
# stop the plug-in loading on a user's machine).
#
#   check-dll.sh <module.vst3 or .dll>
set -euo pipefail

dll=${1:?usage: check-dll.sh <dll>}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
[[ -f "$dll" ]] || { echo "FAIL dll exists: $dll"; echo "0 passed, 1 failed"; exit 1; }

passed=0
failed=0
check() {
    local ok=$1 name=$2 why=${3:-}
    if [[ "$ok" == 1 ]]; then
        echo "PASS $name"
        passed=$((passed + 1))
    else
        echo "FAIL $name: $why"
        failed=$((failed + 1))
    fi
}

headers=$("$objdump" -p "$dll")

format=$("$objdump" -f "$dll" | sed -n 's/.*file format \(.*\)$/\1/p')
check "$([[ "$format" == pei-x86-64 ]] && echo 1 || echo 0)" "64-bit Windows module" "format is '$format'"

# Names from the export table's name pointer list ("[   0] ExitDll").
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
               inside && /^[[:space:]]*\[/ { print $NF; next }
               inside { inside = 0 }' <<< "$headers" | sort | tr '\n' ' ')
expected_exports="ExitDll GetPluginFactory InitDll "
check "$([[ "$exports" == "$expected_exports" ]] && echo 1 || echo 0)" \
    "exports exactly ExitDll, GetPluginFactory, InitDll" "exports are: ${exports:-none}"

# DLLs that ship with every Windows (and Wine); anything else would have to be installed.
system_dlls='^(advapi32|bcrypt|comctl32|comdlg32|crypt32|d2d1|d3d11|dbghelp|dwmapi|dwrite|dxgi|gdi32|gdiplus|imm32|iphlpapi|kernel32|msimg32|msvcrt|ntdll|ole32|oleacc|oleaut32|opengl32|psapi|rpcrt4|secur32|setupapi|shell32|shlwapi|ucrtbase|user32|userenv|usp10|uxtheme|version|winhttp|wininet|winmm|winspool\.drv|ws2_32|wsock32|api-ms-win-[a-z0-9-]+)(\.dll)?$'
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<< "$headers" | tr 'A-Z' 'a-z' | sort -u)
foreign=$(grep -v -E "$system_dlls" <<< "$imports" | tr '\n' ' ' || true)
check "$([[ -n "$imports" && -z "$foreign" ]] && echo 1 || echo 0)" \
    "imports only Windows system DLLs" "also imports: ${foreign:-nothing at all}"

echo "imports: $(tr '\n' ' ' <<< "$imports")"
echo "$passed passed, $failed failed"
((failed == 0))
