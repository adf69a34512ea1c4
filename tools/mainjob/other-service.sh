#!/usr/bin/env bash
# Runs a main-job command against another service, as a deployment with its own accounts and
# its own answers would be: the stand-in with one more account (a fresh password each run) that
# answers 201 to the drag-out record. The command gets "--service URL --user EMAIL --password
# TEXT" appended, as tools/run.sh and tools/mainjob/mainjob.sh take them. With --loops sustained
# the service's loops are its own too: chords held across beats with slow attacks, a bass and an
# arpeggio, some starting after their first sample.
# Usage: tools/mainjob/other-service.sh [--loops sustained] STANDIN-PROGRAM COMMAND [ARGS...]
#   e.g. tools/mainjob/other-service.sh build/tools/service-standin/tls_service_standin tools/run.sh
set -euo pipefail

standin_options=()
if [[ "${1:-}" == "--loops" ]]; then
    standin_options=(--loops "${2:-}")
    shift 2
fi
(($# >= 2)) || { echo "usage: $0 [--loops sustained] STANDIN-PROGRAM COMMAND [ARGS...]" >&2; exit 2; }
standin="$1"; shift
[[ -x "$standin" ]] || { echo "other-service: no stand-in program at $standin" >&2; exit 2; }

user="other-user@example.test"
password="$(python3 -c 'import secrets; print(secrets.token_urlsafe(12))')"
work="$(mktemp -d)"
standin_pid=""
cleanup() {
    [[ -z "$standin_pid" ]] || { kill "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT

"$standin" --port 0 --user "$user" --password "$password" --success-status "POST:dragOutHistory=201" \
    "${standin_options[@]}" >"$work/standin.out" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do
    grep -q '^listening ' "$work/standin.out" && break
    kill -0 "$standin_pid" 2>/dev/null || { cat "$work/standin.out" >&2; exit 1; }
    sleep 0.1
done
service="$(sed -n 's/^listening //p' "$work/standin.out" | head -n 1)"
[[ -n "$service" ]] || { echo "other-service: the stand-in did not start" >&2; exit 1; }
echo "other service at $service: account $user, drag-out record answered 201${standin_options[*]:+, loops: ${standin_options[1]}}"

"$@" --service "$service" --user "$user" --password "$password"

# With an output folder named, make sure the run met the 201 and did not pass on a plain 200.
out=""
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do [[ "${args[i]}" == "--out" ]] && out="${args[i + 1]}"; done
if [[ -n "$out" ]]; then
    grep -A4 -F "dragOutHistory" "$out/Tovralin.log" | grep -qE 'Status code +: +201' ||
        { echo "other-service: the plug-in's log shows no drag-out record answered 201" >&2; exit 1; }
    echo "the drag-out record was answered 201 and taken as recorded"
fi
