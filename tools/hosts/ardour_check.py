#!/usr/bin/env python3
"""The plug-in in a host made by others: Ardour 7's headless tools, in a temporary home.

1. Ardour's VST3 scanner indexes the bundle; the identity it reports (name, vendor, category,
   version, class identifier, stereo in and out) is checked.
2. ardour7-lua makes a session on the dummy backend with the plug-in on an audio track, records a
   few seconds through it and saves it with the plug-in active and bypassed
   (tools/hosts/ardour-session.lua).
3. ardour7-export exports both snapshots: the two are identical sample for sample and not silent.

Every step has a time limit. On failure the temporary folder (Ardour's output, the session, the
plug-in's log) is kept under --keep, so that a crash can be looked into; a step whose tool died
(signal or time limit) is tried again (an export up to four times in all, the others once more),
and so is an export pair that differs only by a whole-signal shift, once; the failed tries'
files are kept under --keep/crashed-tries even when a later try passes.
Installs nothing: tools/setup.sh lists the `ardour` package.
"""
import argparse
import array
import datetime
import glob
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ARDOUR_LIB = "/usr/lib/ardour7"
SCANNER = os.path.join(ARDOUR_LIB, "ardour-vst3-scanner")
HERE = os.path.dirname(os.path.abspath(__file__))


class CheckFailed(Exception):
    pass


def describe_exit(code):
    if code < 0:
        try:
            return "killed by " + signal.Signals(-code).name
        except ValueError:
            return "killed by signal %d" % -code
    return "exit status %d" % code


def run_once(step, command, env, out_path, timeout):
    """(text, crashed, problem) of one run of an Ardour tool: problem is None when it exited
    with 0; crashed when a signal or the time limit ended it."""
    with open(out_path, "wb") as out:
        try:
            proc = subprocess.run(command, env=env, stdout=out, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, timeout=timeout)
            code = proc.returncode
        except subprocess.TimeoutExpired:
            code = None
    with open(out_path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    if code == 0:
        return text, False, None
    what = "no end within %d s" % timeout if code is None else describe_exit(code)
    return text, code is None or code < 0, "%s: %s\n%s" % (step, what, "\n".join(text.splitlines()[-15:]))


def run(step, command, env, work, timeout, kept, before_retry=None, tries=2):
    """Runs one Ardour tool with its output in <work>/<step>.out; fails on a non-zero exit.

    Ardour 7.3's tools themselves sometimes die on a starved machine, with no plug-in in the
    session too (a double free in ardour7-export's teardown of its port channels, a butler that
    never finishes: one export in four or five under full load): a run ended by a signal or by
    the time limit is tried again, up to `tries` runs in all. The output of each failed try is
    kept all the same (listed in `kept`), so that a crash of the plug-in stays on record."""
    out_path = os.path.join(work, step + ".out")
    text, crashed, problem = run_once(step, command, env, out_path, timeout)
    if problem is None:
        return text
    if not crashed:
        raise CheckFailed(problem)
    ended = []
    for attempt in range(2, tries + 1):
        failed = os.path.join(work, "%s-try-%d.out" % (step, attempt - 1))
        os.replace(out_path, failed)
        kept.append(failed)
        ended.append(problem.splitlines()[0])
        print("note: %s; output kept, trying again" % ended[-1], flush=True)
        if before_retry:
            before_retry()
        text, crashed, problem = run_once(step, command, env, out_path, timeout)
        if problem is None:
            return text
        if not crashed:
            break
    raise CheckFailed(problem + "\n(earlier tries ended too: %s)" % "; ".join(ended))


def read_wav(path):
    """(channels, rate, float samples) of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise CheckFailed("%s is no WAV file" % path)
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
        elif chunk == b"data":
            samples = array.array("f")
            samples.frombytes(data[pos + 8:pos + 8 + size - size % 4])
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise CheckFailed("%s has no format or no data" % path)
    if fmt[0] != 3 or fmt[5] != 32:
        raise CheckFailed("%s is not 32-bit float (format %d, %d bits)" % (path, fmt[0], fmt[5]))
    if sys.byteorder != "little":
        samples.byteswap()
    return fmt[1], fmt[2], samples


def plugin_instances(log_path):
    """How many plug-in instances have written to the log so far."""
    if not os.path.exists(log_path):
        return 0
    with open(log_path, "rb") as f:
        return f.read().count(b"Wrapper Type:VST3")


def check_identity(args, home):
    caches = glob.glob(os.path.join(home, ".cache", "ardour7", "vst", "*.v3i"))
    if len(caches) != 1:
        raise CheckFailed("scan: expected one cache file, found %d" % len(caches))
    infos = ET.parse(caches[0]).getroot().findall("VST3Info")
    if len(infos) != 1:
        raise CheckFailed("scan: expected one effect class, found %d" % len(infos))
    info = infos[0].attrib
    expected = {
        "name": args.expect_name,
        "vendor": args.expect_vendor,
        "category": args.expect_category,
        "version": args.expect_version,
        "uid": args.expect_uid.upper(),
        "n_inputs": "2",
        "n_outputs": "2",
        "n_aux_inputs": "0",
        "n_aux_outputs": "0",
        "n_midi_inputs": "0",
        "n_midi_outputs": "0",
    }
    wrong = ["%s is %r, expected %r" % (k, info.get(k), v) for k, v in expected.items() if info.get(k) != v]
    if wrong:
        raise CheckFailed("scan: " + "; ".join(wrong))
    print("scanned: %s by %s, %s, version %s, class %s, %s in / %s out" % (
        info["name"], info["vendor"], info["category"], info["version"], info["uid"],
        info["n_inputs"], info["n_outputs"]))


def check_exports(active_path, bypassed_path, min_seconds):
    channels, rate, active = read_wav(active_path)
    channels_b, rate_b, bypassed = read_wav(bypassed_path)
    if (channels, rate) != (2, 48000) or (channels_b, rate_b) != (2, 48000):
        raise CheckFailed("exports: expected stereo at 48 kHz, got %d ch %d Hz and %d ch %d Hz"
                          % (channels, rate, channels_b, rate_b))
    frames = len(active) // channels
    if frames < min_seconds * rate:
        raise CheckFailed("exports: only %.2f s exported" % (frames / rate))
    if len(bypassed) != len(active):
        raise CheckFailed("exports: %d samples active, %d bypassed" % (len(active), len(bypassed)))
    if active != bypassed:
        first = next(i for i in range(len(active)) if active[i] != bypassed[i])
        problem = CheckFailed("exports differ: first at frame %d channel %d (%r active, %r bypassed)"
                              % (first // channels, first % channels, active[first], bypassed[first]))
        problem.shift = whole_shift(active, bypassed, channels)
        if problem.shift is not None:
            problem.args = (problem.args[0] + "; the active export is the bypassed one moved by %d frames"
                            % problem.shift,)
        raise problem
    for ch in range(channels):
        peak = max(abs(v) for v in active[ch::channels])
        if peak < 0.01:
            raise CheckFailed("exports: channel %d is silent (peak %g)" % (ch, peak))
    print("exported %.2f s twice (active, bypassed): identical sample for sample, not silent" % (frames / rate))


def anchor_channel(b, frame, channels):
    return next(ch for ch in range(channels) if b[frame * channels + ch] != 0.0)


def whole_shift(a, b, channels, limit=4096):
    """The frame count by which `a` is `b` moved in time (the gap filled with silence), or None."""
    frames = len(a) // channels
    # An anchor frame in the middle of `b`, not silent, for a cheap first test of each shift.
    anchor = next((i // channels for i in range((frames // 2) * channels, len(b)) if b[i] != 0.0), None)
    if anchor is None:
        return None
    for shift in range(-limit, limit + 1):
        if shift == 0 or not 0 <= anchor + shift < frames:
            continue
        if a[(anchor + shift) * channels + anchor_channel(b, anchor, channels)] != \
                b[anchor * channels + anchor_channel(b, anchor, channels)]:
            continue
        lo, hi = max(0, shift), min(frames, frames + shift)
        if a[lo * channels:hi * channels] != b[(lo - shift) * channels:(hi - shift) * channels]:
            continue
        if all(v == 0.0 for v in a[:lo * channels]) and all(v == 0.0 for v in a[hi * channels:]):
            return shift
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True, help="the built .vst3 bundle")
    parser.add_argument("--keep", required=True, help="folder that keeps a failed run's files")
    parser.add_argument("--seconds", type=float, default=2.0, help="seconds to record")
    parser.add_argument("--expect-name", required=True)
    parser.add_argument("--expect-vendor", required=True)
    parser.add_argument("--expect-category", required=True)
    parser.add_argument("--expect-version", required=True)
    parser.add_argument("--expect-uid", required=True, help="the audio module's class identifier (32 hex digits)")
    args = parser.parse_args()

    bundle = os.path.realpath(args.bundle)
    if not os.path.isdir(bundle):
        print("ardour_check: no bundle at %s" % args.bundle, file=sys.stderr)
        return 2
    for tool in (SCANNER, shutil.which("ardour7-lua"), shutil.which("ardour7-export")):
        if not tool or not os.access(tool, os.X_OK):
            print("ardour_check: Ardour 7's tools are missing (tools/setup.sh installs `ardour`)", file=sys.stderr)
            return 2

    work = tempfile.mkdtemp(prefix="tls-ardour-")
    home = os.path.join(work, "home")
    # Ardour finds VST3 bundles in ~/.vst3; its index and settings, and the plug-in's own files,
    # stay in this home.
    os.makedirs(os.path.join(home, ".vst3"))
    installed = os.path.join(home, ".vst3", os.path.basename(bundle))
    os.symlink(bundle, installed)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ARDOUR", "XDG_", "JACK", "VST"))}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               LD_LIBRARY_PATH=ARDOUR_LIB + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else ""))
    # Neither Ardour's tools nor the plug-in's processing need a display, but the plug-in's
    # framework opens one from its message thread and takes ":0" when DISPLAY is unset: on a
    # shared machine that may be someone's virtual display, whose end takes the host down with
    # it. Give it a name without a display number, which Xlib refuses before connecting anywhere
    # (an unused number could be taken by a display started meanwhile).
    env["DISPLAY"] = "none"
    plugin_log = os.path.join(home, ".config", "TovralinLoopScout", "Tovralin.log")
    session = os.path.join(work, "session")
    kept = []  # output of tries that crashed although a second try passed

    try:
        run("scan", [SCANNER, "--force", "--verbose", installed], env, work, 60, kept)
        check_identity(args, home)

        text = run("session", ["ardour7-lua", os.path.join(HERE, "ardour-session.lua"), session, "take",
                               str(args.seconds), args.expect_name], env, work, 120, kept,
                   before_retry=lambda: shutil.rmtree(session, ignore_errors=True))
        if "session ready" not in text:
            raise CheckFailed("session: the script did not finish:\n" + text[-2000:])
        print("session made: plug-in on an audio track, %s through it" % next(
            (l for l in text.splitlines() if l.startswith("recorded ")), "recorded"))

        def export_both(suffix):
            exports = {}
            for snapshot in ("take", "bypassed"):
                before = plugin_instances(plugin_log)
                exports[snapshot] = os.path.join(work, snapshot + suffix + ".wav")
                command = ["ardour7-export", "--bitdepth", "float", "--output", exports[snapshot], session,
                           snapshot]
                run("export-" + snapshot + suffix, command, env, work, 30, kept, tries=4)
                if plugin_instances(plugin_log) <= before:
                    raise CheckFailed("export-%s: the plug-in was not loaded" % snapshot)
            check_exports(exports["take"], exports["bypassed"], args.seconds * 0.5)

        try:
            export_both("")
        except CheckFailed as e:
            # Ardour 7.3 sometimes places a whole export a few frames off on a busy machine
            # (exporting the same snapshots again gives identical files): only that is tried
            # again, once; any other difference fails at once. The first pair is kept.
            if getattr(e, "shift", None) is None:
                raise
            print("note: %s; exporting both again" % e, flush=True)
            for name in ("take.wav", "bypassed.wav"):
                first = os.path.join(work, name.replace(".wav", "-first-try.wav"))
                os.replace(os.path.join(work, name), first)
                kept.append(first)
            export_both("")
    except CheckFailed as e:
        kept_folder = os.path.join(os.path.abspath(args.keep), datetime.datetime.now().strftime("%Y%m%d-%H%M%S-%f"))
        os.makedirs(os.path.dirname(kept_folder), exist_ok=True)
        shutil.copytree(work, kept_folder, symlinks=True)
        shutil.rmtree(work, ignore_errors=True)
        print("FAILED: %s" % e, file=sys.stderr)
        print("Ardour's output, the session and the plug-in's log are kept in %s" % kept_folder, file=sys.stderr)
        return 1
    if kept:
        keep_folder = os.path.join(os.path.abspath(args.keep), "crashed-tries")
        os.makedirs(keep_folder, exist_ok=True)
        for path in kept:
            shutil.copy(path, os.path.join(keep_folder, os.path.basename(work) + "-" + os.path.basename(path)))
        if os.path.exists(plugin_log):
            shutil.copy(plugin_log, os.path.join(keep_folder, os.path.basename(work) + "-Tovralin.log"))
        print("note: %d crashed tries of Ardour's tools kept in %s" % (len(kept), keep_folder))
    shutil.rmtree(work, ignore_errors=True)
    print("passed: the plug-in scans, records and exports in Ardour")
    return 0


if __name__ == "__main__":
    sys.exit(main())
