#!/usr/bin/env bash
# Runs a command on a virtual display of its own (Xvfb picks a free display number itself, so
# commands run this way at the same time never race for one, as `xvfb-run -a` can) and passes on
# its exit status.
#
#   tools/with-display.sh [--screen WxHxD] COMMAND [ARGS...]
set -euo pipefail

screen=1280x1024x24
if [[ "${1:-}" == "--screen" ]]; then
    screen=$2
    shift 2
fi
(($#)) || { echo "usage: with-display.sh [--screen WxHxD] COMMAND [ARGS...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "with-display: Xvfb is missing (tools/setup.sh installs it)" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 "$screen" -nolisten tcp -noreset >"$work/xvfb.out" 2>&1 &
xvfb_pid=$!
exec 5>&-
for _ in $(seq 300); do
    [[ -s "$work/display" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.out" >&2; exit 1; }
    sleep 0.1
done
[[ -s "$work/display" ]] || { echo "with-display: the virtual display did not start within 30 s" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

set +e
"$@"
status=$?
set -e
exit "$status"
