#!/usr/bin/env python3
"""Checks what the main job played and dragged out, with the standard library only.

- The preview is the host's output minus its (looped) input: it must be present, its onsets
  must follow the loop's on the host's beat grid within --tolerance-ms, its pitch classes must be
  the loop's rotated by the match's shift, and where the loop is known its strongest partials
  must be the chord of the expected key (--expect-hz, the root after the shift).
- The drag-out WAV must carry the host tempo in its "acid" chunk, with its onsets on that
  tempo's grid and its pitch classes shifted as the preview's.
- Material without tonal content, or whose pitch classes match at two shifts nearly alike, has
  its shift reported as not measurable, which fails nothing.
Prints one line per finding; exit status 1 when a check fails.
"""
import argparse
import cmath
import itertools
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


ENVELOPE_STEP = 0.00025  # s: the envelopes' resolution
# s: half-width of the triangular windows that smooth the envelope, before and after its square
# root. Their response has its first zero at 40 Hz and little above: the beating of neighbouring
# notes (a minor third at 200 Hz beats at about 40 Hz), which a stretcher's output and the
# stretched loop have in different places, hardly shows.
ENVELOPE_WINDOW = 0.025
ONSET_SPAN = 0.010  # s: the envelope's rise over this span is the onset strength
ONSET_FLOOR = 0.01  # the onsets' level counts from 40 dB below the envelope's peak
SEARCH = 0.025  # s: the largest timing error looked for
# s: how long a rendering's own start (it may begin abruptly, mid-loop, anywhere in the 10 ms frame
# found first) shows in its onsets: the envelope's window and the level's, and the onset span.
START_SETTLE = 0.010 + 2 * ENVELOPE_WINDOW + ONSET_SPAN
# Beats aligned at a time: a bar holds enough notes that what moves a single onset's envelope by a
# millisecond or two (the notes' phases, a stretcher's smearing of an attack) mostly cancels.
SPAN_BEATS = 4


def square_sums(x):
    """Prefix sums of the prefix sums of x squared (len(x) + 1 values): a triangular window's
    weighted sum of x squared from three of them."""
    first = itertools.accumulate(v * v for v in x)
    return [0.0] + list(itertools.accumulate(itertools.chain([0.0], first)))[:len(x)]


def triangle_mean(sums, centre, w):
    """Mean of the squares behind `sums` under a triangle of half-width w samples at `centre`."""
    n = len(sums) - 1
    lo, mid, hi = min(max(centre - w, 0), n), min(max(centre, 0), n), min(max(centre + w, 0), n)
    return max(sums[hi] - 2.0 * sums[mid] + sums[lo], 0.0) / (w * w)


def rms_at(sums, rate, seconds, window):
    """RMS under a triangle of half-width `window` seconds centred on `seconds` (zero outside)."""
    return math.sqrt(triangle_mean(sums, int(round(seconds * rate)), max(1, int(round(window * rate)))))


def onset_strength(envelope):
    """How much the envelope's level, smoothed once more by the triangle, rose over the last
    ONSET_SPAN, never negative. The level is logarithmic above a floor ONSET_FLOOR below the
    envelope's peak: a note's timing is its rise out of what came before, a large ratio, while
    the beating of its partials after the attack ripples it by a few dB only. That beating
    follows the notes' pitch, not the tempo, so a shifted rendering beats at other rates than the
    loop it is compared with; measured on the amplitude itself, it moves the onsets of a low
    chord by milliseconds. The second smoothing keeps what is left of the beating out: a rise over
    a short span weighs a ripple by its frequency."""
    w = int(round(ENVELOPE_WINDOW / ENVELOPE_STEP))
    floor = max(envelope, default=0.0) * ONSET_FLOOR
    if floor <= 0.0:
        return [0.0] * len(envelope)
    level = [math.log1p(v / floor) for v in envelope]
    sums = square_sums([math.sqrt(v) for v in level])  # prefix sums of the values themselves
    smooth = [triangle_mean(sums, c, w) for c in range(len(envelope))]
    d = int(round(ONSET_SPAN / ENVELOPE_STEP))
    return [0.0] * d + [max(0.0, b - a) for a, b in zip(smooth, smooth[d:])]


class LoopReference:
    """The loop's own audio, looped and stretched by `scale` (seconds of the rendering per second
    of the loop), read at any time of the rendering: what the rendering must follow."""

    def __init__(self, loop, rate, scale):
        self.rate, self.scale = rate, scale
        self.length = len(loop) / rate  # s, in the loop
        self.period = self.length * scale  # s, in the rendering
        self.sums = square_sums(loop + loop + loop)  # the middle copy is read, with wrap-around

    def onsets(self, times):
        """Onset strength at `times` (s in the rendering from the loop's sample 0, an even grid of
        ENVELOPE_STEP), the envelope's window stretched as the loop is."""
        return onset_strength([rms_at(self.sums, self.rate, self.length + (t % self.period) / self.scale,
                                      ENVELOPE_WINDOW / self.scale) for t in times])


def rendering_onsets(x, rate, first, last):
    """Onset strength of a rendering over [first, last) (samples) on the envelope grid; index k is
    at k * ENVELOPE_STEP seconds."""
    sums = square_sums(x)
    k0, k1 = int(first / rate / ENVELOPE_STEP), int(last / rate / ENVELOPE_STEP)
    return [0.0] * k0 + onset_strength([rms_at(sums, rate, k * ENVELOPE_STEP, ENVELOPE_WINDOW) for k in range(k0, k1)])


def loop_start(onsets, reference, candidates, k0, k1):
    """Of the candidate start times (s) of the loop's sample 0 in the rendering, the one whose
    stretched loop's onsets best match the rendering's over [k0, k1) (envelope indices)."""
    n = int(round(reference.period / ENVELOPE_STEP))
    grid = reference.onsets([j * ENVELOPE_STEP for j in range(n)])
    best, best_score = candidates[0], -1.0
    for t0 in candidates:
        shift = int(round(t0 / ENVELOPE_STEP))
        score = sum(onsets[k] * grid[(k - shift) % n] for k in range(k0, k1))
        if score > best_score:
            best, best_score = t0, score
    return best


def beat_offsets(onsets, reference, t0, span, k0, k1):
    """For each span of the stretched loop placed at t0 (s) (spans of `span` seconds from t0, each
    taken from 1/8 span before its start) that lies in [k0, k1) (envelope indices): the offset
    (ms) that best aligns the rendering's onsets there with the loop's, and how well they then
    agree (correlation, 0 to 1). Spans where the loop has (next to) no onset, as a held chord
    alone, and spans whose search reaches the rendering's start (which looks like a note there),
    are left out.
    Returns [(span's start s, offset ms, correlation)]."""
    beat = span
    lag_max = int(round(SEARCH / ENVELOPE_STEP))
    lo, hi = k0 + int(round(START_SETTLE / ENVELOPE_STEP)) + lag_max, k1 - lag_max
    ref = [0.0] * lo + reference.onsets([k * ENVELOPE_STEP - t0 for k in range(lo, hi)])
    segments = []
    m = math.ceil((lo * ENVELOPE_STEP - t0) / beat + 0.125)
    while True:
        start = t0 + (m - 0.125) * beat
        a, b = int(round(start / ENVELOPE_STEP)), int(round((start + beat) / ENVELOPE_STEP))
        if b > hi:
            break
        if a >= lo:
            segments.append((t0 + m * beat, a, b, sum(v * v for v in ref[a:b])))
        m += 1
    strongest = max((e for *_, e in segments), default=0.0)
    out = []
    for when, a, b, energy in segments:
        if energy < 0.05 * strongest or energy <= 0.0:
            continue
        seg = ref[a:b]
        scores = [sum(r * o for r, o in zip(seg, onsets[a + lag:b + lag])) for lag in range(-lag_max, lag_max + 1)]
        i = max(range(len(scores)), key=scores.__getitem__)
        frac = 0.0
        if 0 < i < len(scores) - 1:
            y0, y1, y2 = scores[i - 1], scores[i], scores[i + 1]
            if y0 - 2 * y1 + y2 < 0:
                frac = 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2)
        lag = i - lag_max
        own = sum(o * o for o in onsets[a + lag:b + lag])
        corr = scores[i] / math.sqrt(energy * own) if own > 0 else 0.0
        out.append((when, (lag + frac) * ENVELOPE_STEP * 1000.0, corr))
    return out


def fft(values):
    """Iterative radix-2 FFT of a list of complex numbers (length a power of two)."""
    a = list(values)
    n = len(a)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            a[i], a[j] = a[j], a[i]
    size = 2
    while size <= n:
        step = cmath.exp(-2j * math.pi / size)
        half = size // 2
        twiddles = [step ** k for k in range(half)]
        for start in range(0, n, size):
            for k in range(half):
                u, v = a[start + k], a[start + k + half] * twiddles[k]
                a[start + k], a[start + k + half] = u + v, u - v
        size *= 2
    return a


# The pitch check's analysis: frames of the power of two of samples nearest PITCH_FRAME seconds
# (long enough that neighbouring semitones part from PITCH_LOW up, short enough that notes struck
# on every beat still ring through most frames) spread over what is measured, at most
# PITCH_FRAMES of them.
PITCH_FRAME, PITCH_FRAMES = 0.37, 24
# Prime to PITCH_FRAMES, so that the frames every 2, 3, 4, 6 or 8 shares (a bar's beats, a loop's
# bars) take places spread evenly over their shares as well; of such multipliers, 11 measured
# loops of struck notes most consistently.
PITCH_WALK = 11
PITCH_LOW, PITCH_HIGH = 65.0, 4200.0  # Hz: C2 to C8
# A partial is a local maximum standing this far above the geometric mean of the magnitudes around
# it (the spectrum's envelope). Noise's magnitudes (Rayleigh) get there about once in 1e8 bins.
PEAK_RATIO = 6.0
TONAL_MIN = 0.5  # partials per frame below which a signal has no tonal content
# Correlation of the pitch-class profiles below which no rotation matches: a correct rendering of
# the whole loop scores above 0.95; one note of a triad off gives about 0.6.
MATCH_MIN = 0.8
TIE = 0.1  # rotations whose correlation is within this of the best one are nearly tied
SHIFT_TOLERANCE = 0.25  # semitones: the job shifts by whole semitones


class PitchProfile:
    """The tonal content of a signal: its pitch-class profile (12 weights from C, each partial's
    class taken after removing the signal's tuning), its tuning (semitones from A = 440 Hz, -0.5
    to 0.5) and how consistently its partials share it (0 to 1), and how many partials a frame
    holds on average."""

    def __init__(self, chroma, tuning, tuning_strength, tonal):
        self.chroma, self.tuning, self.tuning_strength, self.tonal = chroma, tuning, tuning_strength, tonal


def spectrum_partials(frame, rate):
    """The partials of one frame between PITCH_LOW and PITCH_HIGH: [(MIDI pitch, weight)], the
    weight being how far (natural log) the partial stands above the envelope, so that the
    envelope (a formant that an envelope-preserving shift keeps in place, a loud bass) does not
    count."""
    n = len(frame)
    spectrum = fft(frame)
    mags = [abs(v) for v in spectrum[:n // 2 + 1]]
    top = max(mags)
    if top <= 0.0:
        return []
    floor = top * 1e-6  # -120 dB: silence must not stand out as a deep envelope
    logs = [math.log(m + floor) for m in mags]
    sums = [0.0] + list(itertools.accumulate(logs))
    lo, hi = max(2, int(math.ceil(PITCH_LOW * n / rate))), min(n // 2 - 2, int(PITCH_HIGH * n / rate))
    threshold = math.log(PEAK_RATIO)
    partials = []
    for k in range(lo, hi + 1):
        if not (mags[k] > mags[k - 1] and mags[k] >= mags[k + 1]):
            continue
        # The envelope: a window of about +-3 semitones (at least +-8 bins).
        w = max(8, k // 6)
        a, b = max(0, k - w), min(len(logs), k + w + 1)
        above = logs[k] - (sums[b] - sums[a]) / (b - a)
        if above < threshold:
            continue
        y0, y1, y2 = logs[k - 1], logs[k], logs[k + 1]
        curve = y0 - 2.0 * y1 + y2
        frac = 0.5 * (y0 - y2) / curve if curve < 0.0 else 0.0
        partials.append((69.0 + 12.0 * math.log2((k + frac) * rate / n / 440.0), above))
    return partials


def pitch_profile(x, rate, first, last):
    """The PitchProfile of x[first:last], from up to PITCH_FRAMES Hann-windowed frames spread
    over it (a span shorter than a frame is zero-padded)."""
    n = 2 ** int(round(math.log2(rate * PITCH_FRAME)))
    window = [0.5 - 0.5 * math.cos(2 * math.pi * i / n) for i in range(n)]
    span = max(last - first - n, 0)
    wanted = span // (n // 2) + 1
    count = min(PITCH_FRAMES, wanted)
    partials = []
    for f in range(count):
        if wanted <= PITCH_FRAMES:  # less than a frame apart: the whole span is covered
            s = first + span * f // max(count - 1, 1)
        else:
            # Further apart, frames an even step apart would all fall at one point of every beat
            # when the step comes close to a beat, and struck notes may all lie elsewhere: each
            # frame takes its own place in its share of the span, multiples of PITCH_WALK walking
            # through the shares.
            s = first + int(span * (f + ((f * PITCH_WALK) % count + 0.5) / count) / count)
        chunk = x[s:min(s + n, last)]
        partials += spectrum_partials([v * w for v, w in zip(chunk, window)] + [0.0] * (n - len(chunk)), rate)
    total = sum(w for _, w in partials)
    if total <= 0.0:
        return PitchProfile([0.0] * 12, 0.0, 0.0, 0.0)
    # The tuning: the circular mean of the partials' offsets from the tempered semitones.
    z = sum(w * cmath.exp(2j * math.pi * p) for p, w in partials)
    tuning = cmath.phase(z) / (2 * math.pi)
    chroma = [0.0] * 12
    for p, w in partials:
        chroma[int(round(p - tuning)) % 12] += w
    return PitchProfile(chroma, tuning, abs(z) / total, len(partials) / count)


def profile_correlation(a, b):
    """Pearson correlation of two 12-value profiles (0 when either is flat)."""
    ma, mb = sum(a) / 12.0, sum(b) / 12.0
    ab = sum((p - ma) * (q - mb) for p, q in zip(a, b))
    aa, bb = sum((p - ma) ** 2 for p in a), sum((q - mb) ** 2 for q in b)
    return ab / math.sqrt(aa * bb) if aa > 0.0 and bb > 0.0 else 0.0


def nearest_congruent(value, target):
    """value plus the multiple of 12 that brings it nearest to target."""
    return value - 12.0 * round((value - target) / 12.0)


class Transposition:
    """What the pitch check found: `verdict` is "measured", "not measurable" or "mismatch";
    `shift` the measured shift (semitones), None where no rotation matches; `line` one line that
    says what and why."""

    def __init__(self, verdict, shift, line):
        self.verdict, self.shift, self.line = verdict, shift, line


def transposition(rendering, loop, expect_shift=None, whole_loop=True):
    """The transposition from the loop's PitchProfile to the rendering's: the rotation of the
    loop's pitch classes that correlates best with the rendering's, plus the difference of their
    tunings. Pitch classes cannot tell octaves apart: the shift is given nearest to expect_shift
    (or from -5.5 to +6.5). Not measurable: a signal without tonal content, rotations nearly tied
    (unless the expected one is clearly worse), and a rendering that holds only part of the loop
    (not `whole_loop`) and matches it at no rotation. A rendering of the whole loop that matches it
    at no rotation is a mismatch."""
    for name, p in (("loop", loop), ("rendering", rendering)):
        if p.tonal < TONAL_MIN:
            return Transposition("not measurable", None,
                                 f"the {name} has no tonal content to speak of ({p.tonal:.1f} partials "
                                 f"per frame from {PITCH_LOW:.0f} to {PITCH_HIGH:.0f} Hz)")
    scores = [profile_correlation(rendering.chroma, loop.chroma[-r:] + loop.chroma[:-r]) for r in range(12)]
    order = sorted(range(12), key=lambda r: -scores[r])
    best, second = order[0], order[1]
    target = 0.5 if expect_shift is None else expect_shift

    def sign(r):
        return f"{nearest_congruent(r, target):+.0f}"

    found = (f"the loop's pitch classes rotated by {sign(best)} match best ({scores[best]:.2f}; "
             f"next {sign(second)} at {scores[second]:.2f})")
    # Each profile's classes were taken at its own tuning: their difference is the rest of the shift.
    if min(rendering.tuning_strength, loop.tuning_strength) < 0.3:
        shift, tuned = nearest_congruent(best, target), "tuning not measured"
    else:
        shift = nearest_congruent(best + rendering.tuning - loop.tuning, target)
        tuned = f"tuning {rendering.tuning - loop.tuning:+.2f} semitones from the loop's"
    if scores[best] < MATCH_MIN:
        if whole_loop:
            return Transposition("mismatch", None,
                                 f"{found}: the rendering's pitch classes are the loop's at no shift")
        return Transposition("not measurable", None, f"{found}: no rotation matches well, and the rendering "
                                                     "holds only part of the loop")
    expected = None if expect_shift is None else int(round(expect_shift)) % 12
    tied = [r for r in order if scores[r] >= scores[best] - TIE]
    if expected is not None and expected not in tied:
        return Transposition("mismatch", shift, f"{found}, {sign(expected)} only at {scores[expected]:.2f}, "
                                                f"{tuned}: shifted by {shift:+.2f} semitones")
    if len(tied) > 1:
        return Transposition("not measurable", None, f"{found}: nearly tied")
    line = f"{found}, {tuned}: shifted by {shift:+.2f} semitones"
    if expect_shift is not None and abs(shift - expect_shift) > SHIFT_TOLERANCE:
        return Transposition("mismatch", shift, line)
    return Transposition("measured", shift, line)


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


def best_multiple(loop_bpm, host_bpm):
    """The host tempo doubled or halved towards the loop's while that brings it strictly closer
    (the tempo the plug-in renders a loop at)."""
    b = host_bpm
    if loop_bpm >= b:
        while abs(2 * b - loop_bpm) < abs(b - loop_bpm):
            b *= 2
    else:
        while abs(0.5 * b - loop_bpm) < abs(b - loop_bpm):
            b *= 0.5
    return b


def check_timing(what, x, rate, reference, render_bpm, t0_candidates, first, last, tolerance, bar_tolerance,
                 failures):
    """Offsets of x's bars from the stretched loop placed on the grid; appends failures. Their
    mean is where the loop sits against the grid (within `tolerance`); each bar on its own carries
    a millisecond or two of what the stretcher does to attacks (within `bar_tolerance`), and a
    drift or a jump shows there."""
    onsets = rendering_onsets(x, rate, first, last)
    k0, k1 = int(first / rate / ENVELOPE_STEP), int(last / rate / ENVELOPE_STEP)
    t0 = loop_start(onsets, reference, t0_candidates, k0, k1)
    found = beat_offsets(onsets, reference, t0, SPAN_BEATS * 60.0 / render_bpm, k0, k1)
    if not found:
        failures.append(f"no bar of the loop inside the {what}")
        return
    offsets = [d for _, d, _ in found]
    worst = max(abs(d) for d in offsets)
    mean = sum(offsets) / len(offsets)
    agreement = min(c for *_, c in found)
    print(f"{what}: the loop's sample 0 at {t0:.4f} s; offsets of each bar from the loop stretched to "
          f"{render_bpm:.2f} bpm (ms): " + " ".join(f"{d:+.2f}" for d in offsets))
    print(f"{what} onsets: {len(offsets)} bars, mean offset {mean:+.2f} ms, worst bar {worst:.2f} ms, "
          f"least agreement with the loop {agreement:.2f}")
    if abs(mean) > tolerance:
        failures.append(f"the {what}'s onsets are {mean:+.2f} ms off the loop's on the grid "
                        f"(tolerance {tolerance} ms)")
    if worst > bar_tolerance:
        failures.append(f"a bar of the {what} is {worst:.2f} ms off the loop's on the grid "
                        f"(tolerance {bar_tolerance} ms)")
    if agreement < 0.5:
        failures.append(f"a bar of the {what} does not follow the loop's onsets (agreement {agreement:.2f})")


def check_pitch(what, x, rate, first, last, loop_profile, expect_shift, whole_loop, failures):
    found = transposition(pitch_profile(x, rate, first, last), loop_profile, expect_shift, whole_loop)
    if found.verdict == "not measurable":
        print(f"{what} pitch: not measurable: {found.line}")
        return
    print(f"{what} pitch: {found.line}")
    if found.verdict == "mismatch" and (expect_shift is None or found.shift is None):
        failures.append(f"the {what}'s pitch classes are the loop's at no shift")
    elif found.verdict == "mismatch":
        failures.append(f"the {what} is not the loop shifted by {expect_shift:+g} semitones "
                        f"(measured {found.shift:+.2f})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--output", required=True, help="what the host played")
    ap.add_argument("--input", required=True, help="what the host was given (looped)")
    ap.add_argument("--loop", required=True, help="the loop's audio as the plug-in downloaded it (WAV)")
    ap.add_argument("--tempo", type=float, required=True)
    ap.add_argument("--loop-bpm", type=float, help="the loop's tempo (default: from the drag-out's length)")
    ap.add_argument("--drag")
    ap.add_argument("--expect-hz", type=float, default=0.0, help="root of the previewed chord, when known")
    ap.add_argument("--minor", type=int, default=1)
    ap.add_argument("--expect-shift", type=float, help="the match's transposition, in the drag-out's name")
    ap.add_argument("--tolerance-ms", type=float, default=2.0, help="the loop's place on the grid")
    ap.add_argument("--bar-tolerance-ms", type=float, default=3.0, help="each bar's")
    a = ap.parse_args()

    failures = []
    rate, out, _ = read_wav(a.output)
    in_rate, inp, _ = read_wav(a.input)
    loop_rate, loop_channels, _ = read_wav(a.loop)
    loop = loop_channels[0]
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

    drag = drag_rate = bpm = None
    if a.drag:
        drag_rate, drag_channels, chunks = read_wav(a.drag)
        drag = drag_channels[0]
        acid = chunks.get("acid")
        if acid is None or len(acid) < 24:
            failures.append("the drag-out WAV has no tempo chunk")
        else:
            bpm = struct.unpack("<f", acid[20:24])[0]
            print(f"drag-out: tempo {bpm:.2f} bpm")
            if abs(bpm - a.tempo) > 0.01 and abs(bpm - 2 * a.tempo) > 0.01 and abs(2 * bpm - a.tempo) > 0.01:
                failures.append(f"the drag-out WAV carries {bpm:.2f} bpm, not the host's {a.tempo:.2f}")

    # The loop's tempo: given, or the drag-out's (a whole number of beats at its tempo, the loop
    # stretched to it).
    loop_seconds = len(loop) / loop_rate
    loop_bpm = a.loop_bpm
    if loop_bpm is None and drag is not None and bpm:
        beats = len(drag) / drag_rate * bpm / 60.0
        whole = round(beats)
        print(f"drag-out: {beats:.3f} beats at its tempo")
        if whole < 1 or abs(beats - whole) > 0.05:
            failures.append(f"the drag-out is {beats:.3f} beats long at its {bpm:.2f} bpm, not a whole number")
        else:
            loop_bpm = whole * 60.0 / loop_seconds
    preview_whole_loop = False  # whether the preview holds every part of the loop
    if loop_bpm is None:
        failures.append("the loop's tempo is unknown (no --loop-bpm and no usable drag-out)")
    else:
        render_bpm = best_multiple(loop_bpm, a.tempo)
        print(f"loop: {loop_seconds:.3f} s at {loop_bpm:.2f} bpm, rendered at {render_bpm:.2f} bpm")
        reference = LoopReference(loop, loop_rate, loop_bpm / render_bpm)
        preview_whole_loop = (last - first) / rate >= reference.period
        # The loop's sample 0 sits on the host's grid (its beats, or the loop's where they are
        # finer); any place of the loop may come first.
        host_beat, render_beat = 60.0 / a.tempo, 60.0 / render_bpm
        grid = min(host_beat, render_beat)
        anchor = math.floor(first / rate / host_beat) * host_beat
        count = max(1, int(round(reference.period / grid)))
        candidates = [anchor - c * grid for c in range(count)]
        check_timing("preview", preview, rate, reference, render_bpm, candidates, first, last,
                     a.tolerance_ms, a.bar_tolerance_ms, failures)
        if drag is not None and bpm:
            # A drag-out loops in the host as the loop does: it is read looped, its sample 0 on
            # the loop's, and each of its bars measured once.
            drag_reference = LoopReference(loop, loop_rate, loop_bpm / bpm)
            n = len(drag)
            check_timing("drag-out", drag * 3, drag_rate, drag_reference, bpm, [n / drag_rate], n - n // 4,
                         2 * n + n // 4, a.tolerance_ms, a.bar_tolerance_ms, failures)

    # Pitch: the loop's own pitch classes, transposed by the match's shift.
    expect_shift = a.expect_shift
    if expect_shift is None and a.drag:
        named = shift_in_name(a.drag)
        expect_shift = math.trunc(named) if named is not None else None
    if a.expect_shift is not None and a.drag:
        shift = shift_in_name(a.drag)
        print(f"drag-out: shift {shift} semitones in its name")
        if shift is None or abs(shift - a.expect_shift) > 0.005:
            failures.append(f"the drag-out's name does not carry the shift {a.expect_shift:+g}")
    loop_profile = pitch_profile(loop, loop_rate, 0, len(loop))
    check_pitch("preview", preview, rate, first, last, loop_profile, expect_shift, preview_whole_loop, failures)
    if drag is not None:
        # The drag-out is the whole loop, stretched.
        check_pitch("drag-out", drag, drag_rate, 0, len(drag), loop_profile, expect_shift, True, failures)

    # And, where the loop is known, its chord at the expected root.
    if a.expect_hz > 0:
        beat = rate * 60.0 / a.tempo
        start = int(first + beat * 0.1)
        margin = chord_margin(preview[start:min(last, start + int(rate * 2.0))], rate, a.expect_hz, a.minor)
        print(f"pitch: the chord on {a.expect_hz:.2f} Hz stands {margin:.1f} dB above the same chord shifted "
              "by 1 or 2 semitones")
        if margin < 6:
            failures.append(f"the preview's pitch is not the chord on {a.expect_hz:.2f} Hz")
        if drag is not None and bpm:
            margin = beat_chord_margin(drag, drag_rate, bpm, a.expect_hz, a.minor)
            print(f"drag-out pitch: the chord on {a.expect_hz:.2f} Hz stands {margin:.1f} dB above its neighbours")
            if margin < 6:
                failures.append(f"the drag-out's pitch is not the chord on {a.expect_hz:.2f} Hz")

    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
