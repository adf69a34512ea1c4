#!/usr/bin/env bash
# The main job, played through the real plug-in: the service stand-in on 127.0.0.1, the project's
# host with the plug-in's editor in a window on a virtual display, music with a playing transport,
# and the user's part as real mouse and keyboard events (xdotool): log in, record, get matches,
# preview the best match, drag it out. One progress line per step; exit status 1 with the failing
# step's message.
#
# Usage: tools/mainjob/mainjob.sh --host HOST --bundle PLUGIN.vst3 [options]
#   --standin PROGRAM    the stand-in program (started unless --service is given)
#   --service URL        the address of another service (base URL; API at URL/api/, pages at URL/web/)
#   --user EMAIL --password TEXT   the account to log in with (default: the stand-in's user)
#   --tempo BPM          tempo of the host and the generated piece (default 124)
#   --seconds N          length of the generated piece, looped by the host (default 32)
#   --input FILE.wav     play this instead of the generated piece
#   --out DIR            output folder (default ./mainjob-out)
#   --timeout N          deadline of the whole session in seconds (default 150)
#   --wine               HOST (.exe) and PLUGIN (the module inside the bundle) are Windows builds:
#                        run them under Wine in the prefix of tools/windows/run-wine-checks.sh
#                        (TLS_WINE_SHARED_PREFIX), on its display when one is set; the plug-in's
#                        files are then in that prefix
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
host="" bundle="" standin="" service="" input=""
user="user@example.test" password="secret-password"
tempo=124 seconds=32 out="$PWD/mainjob-out" timeout=150 wine=""

while (($#)); do
    case "$1" in
        --host) host="$2"; shift 2 ;;
        --bundle) bundle="$2"; shift 2 ;;
        --standin) standin="$2"; shift 2 ;;
        --service) service="$2"; shift 2 ;;
        --user) user="$2"; shift 2 ;;
        --password) password="$2"; shift 2 ;;
        --tempo) tempo="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        --input) input="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --timeout) timeout="$2"; shift 2 ;;
        --wine) wine=1; shift ;;
        *) echo "mainjob: unknown option $1" >&2; exit 2 ;;
    esac
done

if [[ -n "$wine" ]]; then
    [[ -f "$host" ]] || { echo "mainjob: --host must name the built tls_vst3host.exe" >&2; exit 2; }
    [[ -e "$bundle" ]] || { echo "mainjob: --bundle must name the built Windows plug-in" >&2; exit 2; }
    : "${TLS_WINE_SHARED_PREFIX:?mainjob: --wine runs inside tools/windows/run-wine-checks.sh}"
    source "$here/../windows/wine-env.sh"
    export WINEPREFIX=$TLS_WINE_SHARED_PREFIX HOME="$TLS_WINE_SHARED_PREFIX/home"
else
    [[ -x "$host" ]] || { echo "mainjob: --host must name the built tls_vst3host" >&2; exit 2; }
    [[ -d "$bundle" ]] || { echo "mainjob: --bundle must name the built .vst3 bundle" >&2; exit 2; }
fi
[[ -n "$service" || -x "$standin" ]] || { echo "mainjob: give --standin PROGRAM or --service URL" >&2; exit 2; }
[[ "$tempo" =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "mainjob: --tempo wants a number" >&2; exit 2; }
[[ "$seconds" =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "mainjob: --seconds wants a number" >&2; exit 2; }
[[ -z "$input" || -f "$input" ]] || { echo "mainjob: no such input file: $input" >&2; exit 2; }
for tool in Xvfb xdotool import python3; do
    command -v "$tool" >/dev/null || { echo "mainjob: $tool is missing (tools/setup.sh installs it)" >&2; exit 2; }
done

mkdir -p "$out"
out="$(cd "$out" && pwd)"
# Only what an earlier run wrote is replaced.
rm -rf "$out/drag-out" "$out"/0[0-9]-*.png "$out/host-output.wav" "$out/loop.wav" "$out/Tovralin.log" "$out/host.out"
mkdir -p "$out/drag-out"
work="$(mktemp -d)"
# The plug-in's own files (settings, credentials, log, documents) live in a home of this run only,
# never in the user's (under Wine: in the run's throw-away prefix).
if [[ -n "$wine" ]]; then
    appdata="$(wine_appdata)/TovralinLoopScout"
    documents="$(dirname "$(dirname "$(wine_appdata)")")/Documents/Tovralin"
    rm -rf "$appdata" "$documents"
else
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
    mkdir -p "$HOME"
    appdata="$HOME/.config/TovralinLoopScout"
    documents="$HOME/Documents/Tovralin"
fi
log="$appdata/Tovralin.log"

pids=()
cleanup() {
    # A Windows program under Wine may not end on a plain TERM.
    for pid in "${pids[@]}"; do kill ${wine:+-KILL} "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

started=$(date +%s.%N)
now() { python3 -c "import sys; print('%6.1f' % (float(sys.argv[1]) - float(sys.argv[2])))" "$(date +%s.%N)" "$started"; }
progress() { echo "[$(now) s] $*"; }
fail() {
    echo "[$(now) s] FAILED: $*" >&2
    if [[ -f "$log" ]]; then cp "$log" "$out/Tovralin.log"; echo "plug-in log: $out/Tovralin.log" >&2; fi
    [[ -f "$work/host.out" ]] && { cp "$work/host.out" "$out/host.out"; echo "host output: $out/host.out" >&2; }
    exit 1
}

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND every 100 ms until it succeeds.
wait_for() {
    local limit="$1" what="$2"; shift 2
    local end=$(($(date +%s) + limit))
    until "$@"; do
        (($(date +%s) < end)) || fail "$what: not seen within $limit s"
        [[ -z "${host_pid:-}" ]] || kill -0 "$host_pid" 2>/dev/null || fail "$what: the host ended early"
        sleep 0.1
    done
}
log_has() { [[ -f "$log" ]] && grep -qF -- "$1" "$log"; }
log_has_re() { [[ -f "$log" ]] && grep -qE -- "$1" "$log"; }
# call_ok PATH [MAX]: the plug-in logged a call to PATH answered with a status it takes as success:
# 200, or 200 to MAX for a call that accepts any such answer (a service may answer 201 to a record).
call_ok() {
    [[ -f "$log" ]] && grep -A4 -F -- "$1" "$log" |
        awk -v max="${2:-200}" '/Status code +: +/ { s = $NF + 0; if (s >= 200 && s <= max) ok = 1 } END { exit !ok }'
}
view_is() { [[ -f "$log" ]] && grep -E 'UI Panel change' "$log" | tail -n 1 | tr -d '\r' | grep -qE "new:$1\$"; }
file_in() { compgen -G "$1" >/dev/null; }

snapshot() {
    import -display "$DISPLAY" -window root -crop "${win_w}x${win_h}+${win_x}+${win_y}" "$out/$1" \
        || fail "screenshot $1"
    progress "screenshot $out/$1"
}
click() { xdotool mousemove --sync "$((win_x + $1))" "$((win_y + $2))" click 1; }

# The host, natively or under Wine (which wants its paths in Windows form).
if [[ -n "$wine" ]]; then
    host_cmd=("$WINE64" "$host")
    hp() { wine_path "$1"; }
else
    host_cmd=("$host")
    hp() { echo "$1"; }
fi

# 1. A virtual display (under Wine the run's own, whose server the prefix already uses), first:
# every program of the job runs on it, none on a display it would share with another run.
if [[ -n "$wine" && -n "${DISPLAY:-}" ]]; then
    :
else
    exec 5>"$work/display"
    Xvfb -displayfd 5 -screen 0 1024x900x24 -nolisten tcp -noreset >"$work/xvfb.out" 2>&1 &
    pids+=($!)
    wait_for 10 "the virtual display" test -s "$work/display"
    export DISPLAY=":$(head -n 1 "$work/display")"
fi
# A bare server has none of the window manager's atoms, which JUCE looks up without creating them
# (an unknown atom there is a fatal X error): create them, as a window manager would.
python3 - <<'PY' || fail "preparing the virtual display"
import ctypes, ctypes.util
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    raise SystemExit("cannot open the display")
for name in ("KWM_WIN_DECORATION WM_CHANGE_STATE WM_DELETE_WINDOW WM_PROTOCOLS WM_STATE WM_TAKE_FOCUS "
             "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE _MOTIF_WM_HINTS _NET_FRAME_EXTENTS _NET_WM_ALLOWED_ACTIONS "
             "_NET_WM_PING _NET_WM_STATE _NET_WM_STATE_FULLSCREEN _NET_WM_STATE_HIDDEN _NET_WM_WINDOW_TYPE "
             "_NET_WM_WINDOW_TYPE_COMBO _NET_WM_WINDOW_TYPE_NORMAL _NET_WORKAREA _WIN_HINTS").split():
    x.XInternAtom(d, name.encode(), 0)
x.XCloseDisplay(d)
PY
progress "virtual display $DISPLAY"

# 2. The service.
standin_used=""
if [[ -z "$service" ]]; then
    standin_used=1
    "$standin" --port 0 >"$work/standin.out" 2>&1 &
    pids+=($!)
    wait_for 30 "the stand-in's address" grep -q '^listening ' "$work/standin.out"
    service="$(sed -n 's/^listening //p' "$work/standin.out" | tr -d '\r' | head -n 1)"
    progress "service stand-in listening at $service"
else
    progress "using the service at $service"
fi
service="${service%/}/"

# 3. The plug-in's settings: the development environment pointed at the service, 4 bars.
mkdir -p "$appdata"
cat >"$appdata/TovralinLoopScout.settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="platformOverride" val="dev"/>
  <VALUE name="apiBase" val="${service}api/"/>
  <VALUE name="webBase" val="${service}web/"/>
  <VALUE name="barsToMatch" val="4"/>
</PROPERTIES>
EOF
progress "settings written (development environment, barsToMatch 4)"

# 4. The music.
if [[ -z "$input" ]]; then
    input="$out/input.wav"
    "${host_cmd[@]}" --write-music "$(hp "$input")" --tempo "$tempo" --run-seconds "$seconds" >/dev/null || fail "generating the music"
    progress "generated $seconds s of music at $tempo bpm: $input"
else
    progress "input: $input"
fi

# 5. The host, playing, with the editor in a window.
release="$work/release"
"${host_cmd[@]}" "$(hp "$bundle")" --session --editor-window --tempo "$tempo" --run-seconds "$timeout" \
    --input-wav "$(hp "$input")" --output-wav "$(hp "$out/host-output.wav")" --hold-until "$(hp "$release")" \
    >"$work/host.out" 2>&1 &
host_pid=$!
pids+=($host_pid)
wait_for 60 "the editor's window" grep -qs '^session: window ' "$work/host.out"
read -r win_x win_y win_w win_h < <(sed -n 's/^session: window //p' "$work/host.out" | tr -d '\r' | head -n 1)
progress "host playing at $tempo bpm, editor window ${win_w}x${win_h} at $win_x,$win_y"

# 6. Log in through the login view.
wait_for 20 "the login view" view_is 9
sleep 0.5 # the first frame of the view is drawn after the switch
snapshot "01-login.png"
# Typed from standard input: a text that starts with "-" is no option to xdotool, and the
# password never shows in the process list. Each field's text is selected first, so that a
# second try replaces it: under load, and under Wine where a click may only bring the window
# forward, a keystroke can be lost, and then the form is filled again.
fill_login_form() {
    click 207 239
    xdotool key ctrl+a
    printf '%s' "$user" | xdotool type --delay 20 --file -
    click 207 295
    xdotool key ctrl+a
    printf '%s' "$password" | xdotool type --delay 20 --file -
    click 207 384
}
within() {
    local end=$(($(date +%s) + $1)); shift
    until "$@"; do (($(date +%s) < end)) || return 1; sleep 0.1; done
}
fill_login_form
if ! within 10 call_ok "auth/login"; then
    progress "no login yet: filling the form again"
    fill_login_form
fi
wait_for 20 "the login" call_ok "auth/login"
wait_for 20 "the recording view" view_is 1
progress "logged in as $user"
sleep 0.5
snapshot "02-recording.png"

# 7. Record 4 bars. On a busy machine the editor can miss a click: while the button's face
# still reads as before the click (its text changes once armed), press it again.
record_face() {
    import -display "$DISPLAY" -window root -crop "110x36+$((win_x + 152))+$((win_y + 345))" "$1"
}
record_face "$work/record-before.png"
click 207 363
progress "recording armed; capturing 4 bars from the next bar line"
if ! within 15 call_ok "getRecommendations"; then
    record_face "$work/record-now.png"
    if [[ "$(compare -metric AE "$work/record-before.png" "$work/record-now.png" null: 2>&1)" == "0" ]]; then
        progress "the record button did not take the click: pressing it again"
        click 207 363
    fi
fi
wait_for 40 "the match request" call_ok "getRecommendations"
progress "recording uploaded, page of matches received"
wait_for 10 "the matches view" view_is 3
sleep 1
snapshot "03-matches.png"

# Positions in the editor (414 x 736) are those of its layout: the login form's fields and
# button, the record button in the middle of the recording view, the first result row's buy and
# play buttons and its drag grip.

# 8. Buy the best match (dragging out needs the high-quality sound), then preview it.
click 350 202
wait_for 20 "the purchase" call_ok "/purchase"
progress "bought the best match with a point"
click 57 142
wait_for 30 "the preview" log_has "New buffer and play instruction passed to playback engine"
progress "preview prepared (decode, resample, stretch, normalise) and handed to the audio thread"
# Let it play a few bars in time with the host.
bar_ms=$(python3 -c "print(int(4 * 60000 / float('$tempo')))")
sleep "$(python3 -c "print(5 * $bar_ms / 1000)")"
snapshot "04-preview.png"

# 9. Drag the row out.
# The grip of the first row: held down while the file is prepared (letting go early cancels).
xdotool mousemove --sync "$((win_x + 35))" "$((win_y + 200))" mousedown 1
for step in 1 2 3 4 5 6; do xdotool mousemove --sync "$((win_x + 35 + step * 50))" "$((win_y + 200 + step * 10))"; done
wait_for 30 "the drag-out file" log_has "StretchPoolJob::runJob() complete"
wait_for 10 "the drag-out record with the service" call_ok "dragOutHistory" 299
xdotool mouseup 1 || true
# In the save folder, directly or in the loop's own folder there.
drag="$(find "$documents" -path '*/dragged*' -name '*.wav' 2>/dev/null | sort | head -n 1)"
[[ -n "$drag" ]] || fail "the drag-out file is not in the save folder"
cp "$drag" "$out/drag-out/" || fail "copying the drag-out file"
drag="$out/drag-out/$(basename "$drag")"
progress "drag-out WAV prepared and the drag-out recorded with the service: $drag"
# The loop as the plug-in downloaded it (the bought, high-quality copy in its cache): the check
# measures the preview and the drag-out against it.
loop_id="$(tr -d '\r' <"$log" | sed -n 's/.*QloDragPrep::startAsyncStretch \([A-Za-z0-9_-]*\)$/\1/p' | tail -n 1)"
# Each loop has a folder of its own there, named by a digest of its id.
loop_wav=""
[[ -z "$loop_id" ]] || loop_wav="$(find "$documents/cache/sourceAudio/hq" -name "$loop_id.wav" 2>/dev/null | head -n 1)"
[[ -n "$loop_wav" && -f "$loop_wav" ]] || fail "the loop's audio ($loop_id.wav) is not in the plug-in's cache"
cp "$loop_wav" "$out/loop.wav" || fail "copying the loop's audio"
progress "the loop's downloaded audio: $out/loop.wav"

# 10. Stop the host and check what it played.
touch "$release"
wait "$host_pid" || fail "the host reported a failure"
progress "host stopped; output $out/host-output.wav"
cp "$log" "$out/Tovralin.log"
# The stand-in hears the generated piece in A minor; its best match at the default tempo is a
# pulsing C minor chord (root 261.63 Hz) at 124 bpm, shifted by -3 onto A minor: the preview and
# the drag-out play the chord on 220 Hz, and the drag-out's name carries -300 (cents). Timing and
# transposition are measured against the loop's own audio, so another service's loops, of any
# shape, are checked as well (their shift is the one the drag-out's name carries).
expect=(--expect-hz 0)
if [[ -n "$standin_used" && "$input" == "$out/input.wav" && "$tempo" == 124 ]]; then
    expect=(--expect-hz 220 --expect-shift -3)
fi
python3 "$here/check_output.py" --output "$out/host-output.wav" --input "$input" --loop "$out/loop.wav" \
    --tempo "$tempo" --drag "$drag" "${expect[@]}" | sed 's/^/    /'
((PIPESTATUS[0] == 0)) || fail "the output check"
if ((${#expect[@]} > 2)); then
    progress "checked: the preview plays on the host's beat grid and in the recording's key; the drag-out WAV carries the host tempo and the shift"
else
    progress "checked: the preview follows the loop on the host's beat grid, at the drag-out's shift; the drag-out WAV carries the host tempo"
fi
progress "done: outputs in $out"
