#!/usr/bin/env bash
# Closing the plug-in while one of its downloads is stalled, under Wine with WinINet as the wire:
# the stand-in sends the head and half the answer to the plug-in's start-up version call and
# holds the rest for 25 s; the host plays a short session and then releases the plug-in. The
# plug-in's task pool waits for its running jobs, so the release takes as long as the stalled
# read: on Windows WinINet ends it by its receive time-out (15 s, the HTTP layer's connection
# time-out); Wine's WinINet keeps no such time-out, so there the read ends when the stand-in
# lets go. Either way the host's message thread must be back (the plug-in released and the host
# gone) within 30 s of the session's end; the time it took is printed. Run by
# run-wine-checks.sh, inside its prefix.
#
#   close-while-stalled.sh <plugin module> <host exe> <stand-in exe> <artefacts dir>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/wine-env.sh"
module=${1:?usage: close-while-stalled.sh <module> <host> <stand-in> <artefacts>}
host=${2:?}
standin=${3:?}
artefacts=${4:?}
: "${TLS_WINE_SHARED_PREFIX:?run it inside run-wine-checks.sh}"
export WINEPREFIX=$TLS_WINE_SHARED_PREFIX HOME="$TLS_WINE_SHARED_PREFIX/home"
bound_s=30
session_s=3

work=$(mktemp -d)
standin_pid=""
cleanup() {
    [[ -z "$standin_pid" ]] || kill -KILL "$standin_pid" 2>/dev/null || true
    [[ -z "$standin_pid" ]] || wait "$standin_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL windows close while stalled: $*"; exit 1; }

TLS_WIN_STANDIN=$standin "$here/standin-under-wine.sh" --port 0 --stall-body plugin_version=25000 \
    > "$work/standin.out" 2>&1 &
standin_pid=$!
for _ in $(seq 1 300); do
    grep -q '^listening ' "$work/standin.out" 2>/dev/null && break
    kill -0 "$standin_pid" 2>/dev/null || fail "the stand-in ended: $(cat "$work/standin.out")"
    sleep 0.1
done
service=$(sed -n 's/^listening //p' "$work/standin.out" | tr -d '\r' | head -n 1)
[[ -n "$service" ]] || fail "the stand-in did not start"

# The plug-in's settings in the prefix's roaming application data.
appdata=$(wine_appdata)/TovralinLoopScout
mkdir -p "$appdata"
rm -f "$appdata/Tovralin.log"
cat > "$appdata/TovralinLoopScout.settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="platformOverride" val="dev"/>
  <VALUE name="apiBase" val="${service}api/"/>
  <VALUE name="webBase" val="${service}web/"/>
</PROPERTIES>
XML

# The host's output goes to a file (Wine's helper processes inherit a pipe and hold it open);
# the moments its lines appear are taken by polling.
"$WINE64" "$host" "$(wine_path "$module")" --session --run-seconds "$session_s" > "$work/host.out" 2>&1 &
host_pid=$!
started=$(date +%s)
now=$(date +%s.%N)
session_at="" released_at=""
while kill -0 "$host_pid" 2>/dev/null; do
    now=$(date +%s.%N)
    [[ -n "$session_at" ]] || ! grep -q '^PASS session' "$work/host.out" || session_at=$now
    [[ -n "$released_at" ]] || ! grep -qE '^[0-9]+ passed, [0-9]+ failed' "$work/host.out" || released_at=$now
    if (($(date +%s) - started > 300)); then
        kill -KILL "$host_pid" 2>/dev/null || true
        break
    fi
    sleep 0.1
done
wait "$host_pid" 2>/dev/null || true
ended=$(date +%s.%N)
# A host that ends within one poll leaves its lines unseen by the loop: they appeared after the
# last poll, so that moment bounds the session's end from below and the time taken from above.
[[ -n "$session_at" ]] || ! grep -q '^PASS session' "$work/host.out" || session_at=$now
[[ -n "$released_at" ]] || released_at=$ended
sed -i 's/\r$//' "$work/host.out"
cp "$work/host.out" "$artefacts/close-while-stalled-host.log"
[[ -f "$appdata/Tovralin.log" ]] && cp "$appdata/Tovralin.log" "$artefacts/close-while-stalled-Tovralin.log"
sed 's/^/    /' "$work/host.out"

[[ -n "$session_at" ]] || fail "the session did not pass"
# The version call is logged when it ends; a thread stopped by force leaves its own line.
killed=""
grep -q 'killing thread by force' "$appdata/Tovralin.log" 2>/dev/null && killed=1
grep -qF "${service}api/plugin_version" "$appdata/Tovralin.log" 2>/dev/null || [[ -n "$killed" ]] ||
    fail "the plug-in made no version call, so nothing was stalled"
took=$(python3 -c "print('%.1f' % (float('$released_at') - float('$session_at')))")
exit_took=$(python3 -c "print('%.1f' % (float('$ended') - float('$session_at')))")
echo "windows: plug-in released ${took} s after the session ended, host gone after ${exit_took} s" \
    "(bound ${bound_s} s; the rest of the version answer was held for 25 s)"
[[ -z "$killed" ]] || echo "NOTE windows close while stalled: the plug-in stopped its stalled version-check" \
    "thread by force (its log: \"!! killing thread by force !!\")"
python3 -c "import sys; sys.exit(0 if float('$exit_took') <= $bound_s else 1)" ||
    fail "the host took ${exit_took} s to close the plug-in (bound ${bound_s} s)"
echo "windows: close while stalled passed"
