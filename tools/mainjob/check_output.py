#!/usr/bin/env python3
"""Checks what the main job played and dragged out, with the standard library only.

- The preview is the host's output minus its (looped) input: it must be present, its onsets
  must fall on the host's beat grid within --tolerance-ms, and its strongest partials must be
  the chord of the expected key (--expect-hz, the root after the shift).
- The drag-out WAV must carry the host tempo in its "acid" chunk, with its onsets on that
  tempo's grid.
Prints one line per finding; exit status 1 when a check fails.
"""
import argparse
import math
import os
import struct
import sys


def read_wav(path):
    """Returns (rate, channels as lists of floats, chunks {id: bytes})."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path} is not a WAV file")
    chunks = {}
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunks.setdefault(cid.decode("latin-1"), data[pos + 8:pos + 8 + size])
        pos += 8 + size + (size & 1)
    fmt = chunks.get("fmt ")
    if fmt is None or "data" not in chunks:
        raise ValueError(f"{path} has no fmt or data chunk")
    tag, channels, rate = struct.unpack("<HHI", fmt[:8])
    bits = struct.unpack("<H", fmt[14:16])[0]
    raw = chunks["data"]
    width = bits // 8
    frames = len(raw) // (width * channels)
    out = [[0.0] * frames for _ in range(channels)]
    if tag == 3 and bits == 32:
        values = struct.unpack(f"<{frames * channels}f", raw[:frames * channels * 4])
    elif bits == 16:
        values = [v / 32768.0 for v in struct.unpack(f"<{frames * channels}h", raw[:frames * channels * 2])]
    elif bits == 24:
        b = raw
        values = []
        for i in range(0, frames * channels * 3, 3):
            v = b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)
            values.append((v - (1 << 24) if v & 0x800000 else v) / 8388608.0)
    elif bits == 32:
        values = [v / 2147483648.0 for v in struct.unpack(f"<{frames * channels}i", raw[:frames * channels * 4])]
    else:
        raise ValueError(f"{path}: {bits}-bit samples are not handled")
    for ch in range(channels):
        out[ch] = list(values[ch::channels])
    return rate, out, chunks


def goertzel_power(x, rate, hz):
    w = 2.0 * math.pi * hz / rate
    c = 2.0 * math.cos(w)
    s1 = s2 = 0.0
    for v in x:
        s1, s2 = v + c * s1 - s2, s1
    return s1 * s1 + s2 * s2 - c * s1 * s2


def onset_deviations(x, rate, bpm, first, last):
    """For each beat of the grid (from sample 0) inside [first, last) where a note starts: how far
    (ms) the first sample within +-25 ms of the beat that reaches 30 % of that window's peak lies
    from the beat (the loops' notes start from near silence). A beat whose window holds no new
    note (its peak not at least twice the level just before the window, as on every other host
    beat of a half-time preview) is skipped rather than read as an early onset."""
    beat = rate * 60.0 / bpm
    ms = rate / 1000.0
    out = []
    k = math.ceil((first + 25 * ms) / beat)
    while (k + 1) * beat < last:
        lo, hi = int(k * beat - 25 * ms), int(k * beat + 25 * ms)
        window = [abs(v) for v in x[lo:hi]]
        top = max(window)
        before = max((abs(v) for v in x[max(0, lo - int(5 * ms)):lo]), default=0.0)
        if top > 10 ** (-40 / 20) and top >= 2.0 * before:
            i = next(i for i, v in enumerate(window) if v > 0.3 * top)
            out.append((lo + i - k * beat) / ms)
        k += 1
    return out


def chord_margin(chunk, rate, root, minor):
    """How far (dB) the triad on root stands above the same triad one and two semitones either
    side (the pulsing notes leak into their neighbours, so the margin is modest)."""
    third = 3 if minor else 4

    def chord_power(r):
        return sum(goertzel_power(chunk, rate, r * 2 ** (s / 12)) for s in (0, third, 7)) / 3

    on = chord_power(root)
    return min(10 * math.log10(max(on, 1e-30) / max(chord_power(root * 2 ** (d / 12)), 1e-30))
               for d in (-2, -1, 1, 2))


def beat_chord_margin(x, rate, bpm, root, minor):
    """chord_margin summed over Hann-windowed beats: every note restarts on its beat, and over
    a window of several beats the restarts spread each note over its neighbours."""
    beat = rate * 60.0 / bpm
    third = 3 if minor else 4
    totals = {d: 0.0 for d in (-2, -1, 0, 1, 2)}
    k = 0
    while (k + 1) * beat <= len(x):
        start, n = int(k * beat), int(0.9 * beat)
        w = [v * (0.5 - 0.5 * math.cos(2 * math.pi * i / n)) for i, v in enumerate(x[start:start + n])]
        for d in totals:
            r = root * 2 ** (d / 12)
            totals[d] += sum(goertzel_power(w, rate, r * 2 ** (s / 12)) for s in (0, third, 7))
        k += 1
    return min(10 * math.log10(max(totals[0], 1e-30) / max(totals[d], 1e-30)) for d in (-2, -1, 1, 2))


def shift_in_name(path):
    """The transposition (semitones) in a drag-out file name <title>_<bpm>_<cents>.wav, or None."""
    stem = os.path.basename(path)
    if not stem.lower().endswith(".wav"):
        return None
    try:
        return int(stem[:-4].rsplit("_", 1)[1]) / 100.0
    except (IndexError, ValueError):
        return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--output", required=True)
    ap.add_argument("--input", required=True)
    ap.add_argument("--tempo", type=float, required=True)
    ap.add_argument("--drag")
    ap.add_argument("--expect-hz", type=float, default=220.0, help="root of the previewed chord")
    ap.add_argument("--minor", type=int, default=1)
    ap.add_argument("--expect-shift", type=float, help="the match's transposition, in the drag-out's name")
    ap.add_argument("--tolerance-ms", type=float, default=2.0)
    a = ap.parse_args()

    failures = []
    rate, out, _ = read_wav(a.output)
    in_rate, inp, _ = read_wav(a.input)
    if rate != in_rate:
        print(f"FAIL the output's rate {rate} differs from the input's {in_rate}")
        return 1
    x, n_in = inp[0], len(inp[0])
    preview = [o - x[i % n_in] for i, o in enumerate(out[0])]

    # Where the preview plays: 10 ms frames above -50 dBFS.
    hop = int(rate * 0.01)
    frames = [max(abs(v) for v in preview[i:i + hop]) for i in range(0, len(preview) - hop, hop)]
    active = [i for i, p in enumerate(frames) if p > 10 ** (-50 / 20)]
    if not active:
        print("FAIL no preview in the output (output equals the input)")
        return 1
    first, last = active[0] * hop, (active[-1] + 1) * hop
    peak = max(frames)
    print(f"preview: {first / rate:.3f} s to {last / rate:.3f} s, peak {20 * math.log10(peak):.1f} dBFS")

    beat = rate * 60.0 / a.tempo
    deviations = onset_deviations(preview, rate, a.tempo, first, last)
    if not deviations:
        failures.append("no beat inside the preview")
    else:
        worst = max(abs(d) for d in deviations)
        median = sorted(abs(d) for d in deviations)[len(deviations) // 2]
        print("onset deviations (ms): " + " ".join(f"{d:+.2f}" for d in deviations))
        print(f"onsets: {len(deviations)} beats, median deviation {median:.2f} ms, worst {worst:.2f} ms")
        if worst > a.tolerance_ms:
            failures.append(f"an onset is {worst:.2f} ms off the host's beat grid (tolerance {a.tolerance_ms} ms)")

    # Pitch: the loop's chord at the expected root (the recording's key after the shift).
    if a.expect_hz <= 0:
        print("pitch: not checked (the loop is unknown)")
    else:
        start = int(first + beat * 0.1)
        margin = chord_margin(preview[start:min(last, start + int(rate * 2.0))], rate, a.expect_hz, a.minor)
        print(f"pitch: the chord on {a.expect_hz:.2f} Hz stands {margin:.1f} dB above the same chord shifted "
              "by 1 or 2 semitones")
        if margin < 6:
            failures.append(f"the preview's pitch is not the chord on {a.expect_hz:.2f} Hz")

    if a.drag:
        drag_rate, drag, chunks = read_wav(a.drag)
        acid = chunks.get("acid")
        if acid is None or len(acid) < 24:
            failures.append("the drag-out WAV has no tempo chunk")
        else:
            bpm = struct.unpack("<f", acid[20:24])[0]
            print(f"drag-out: tempo {bpm:.2f} bpm")
            devs = onset_deviations(drag[0], drag_rate, bpm, 0, len(drag[0]))
            worst = max((abs(d) for d in devs), default=0.0)
            print(f"drag-out onsets: {len(devs)} beats, worst {worst:.2f} ms off its grid at {bpm:.2f} bpm")
            if not devs or worst > a.tolerance_ms:
                failures.append(f"the drag-out's onsets are not on its {bpm:.2f} bpm grid")
            if a.expect_shift is not None:
                shift = shift_in_name(a.drag)
                print(f"drag-out: shift {shift} semitones in its name")
                if shift is None or abs(shift - a.expect_shift) > 0.005:
                    failures.append(f"the drag-out's name does not carry the shift {a.expect_shift:+g}")
            if a.expect_hz > 0:
                margin = beat_chord_margin(drag[0], drag_rate, bpm, a.expect_hz, a.minor)
                print(f"drag-out pitch: the chord on {a.expect_hz:.2f} Hz stands {margin:.1f} dB above its neighbours")
                if margin < 6:
                    failures.append(f"the drag-out's pitch is not the chord on {a.expect_hz:.2f} Hz")
            if abs(bpm - a.tempo) > 0.01 and abs(bpm - 2 * a.tempo) > 0.01 and abs(2 * bpm - a.tempo) > 0.01:
                failures.append(f"the drag-out WAV carries {bpm:.2f} bpm, not the host's {a.tempo:.2f}")

    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
