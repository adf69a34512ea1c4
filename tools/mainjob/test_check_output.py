#!/usr/bin/env python3
"""The main job's output check on made-up renderings of a made-up loop: chords held across the
beat with 40 ms attacks over a bass and an arpeggio, its first note half a beat after sample 0.
A rendering that follows the loop on the grid passes, whatever the notes' shape; one that is
late, or in another key, does not. The transposition is measured on small chords, lines and
drums, some shifted with their envelope kept in place."""
import math
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_output  # noqa: E402

LOOP_RATE, RATE = 44100, 48000
LOOP_BPM, LOOP_BEATS, LEAD_IN = 118.0, 8, 0.5


def loop_notes():
    """(start beat, beats, semitones above A3, level, attack s) of the loop."""
    notes = []
    for half in range(LOOP_BEATS // 2):
        at, root = 2.0 * half, 0 if half % 2 == 0 else 5
        notes += [(at, 2.0, root + s, 0.09, 0.04) for s in (0, 3, 7)]
        notes += [(at, 1.5, root - 12, 0.16, 0.015), (at + 1.5, 0.5, root - 5, 0.12, 0.015)]
        notes += [(at + 0.5 * e, 0.45, root + 12 + s, 0.06, 0.02) for e, s in enumerate((0, 3, 7, 12))]
    kept = []
    for start, beats, pitch, level, attack in notes:
        if start < LEAD_IN:
            if beats < 2.0:
                continue
            beats, start = beats - (LEAD_IN - start), LEAD_IN
        kept.append((start, beats, pitch, level, attack))
    return kept


def render(bpm, rate, seconds, shift=0.0, loop_start=0.0, late_ms=0.0, phases=False):
    """The loop at `bpm`, transposed by `shift`, its sample 0 at `loop_start` s (and every loop
    length before and after), every note `late_ms` late; with `phases` each note starts at a
    phase of its own, as a stretcher's output has them."""
    n = int(rate * seconds)
    x = [0.0] * n
    beat = 60.0 / bpm
    period = LOOP_BEATS * beat
    first_copy = -math.ceil(loop_start / period)
    for copy in range(first_copy, math.ceil((seconds - loop_start) / period) + 1):
        for index, (start, beats, pitch, level, attack) in enumerate(loop_notes()):
            phase = (2.39996 * (index + 7 * copy)) % (2 * math.pi) if phases else 0.0
            hz = 220.0 * 2 ** ((pitch + shift) / 12)
            begin = loop_start + copy * period + start * beat + late_ms / 1000.0
            length = beats * beat
            i0 = max(0, int(math.ceil(begin * rate)))
            for i in range(i0, min(n, int((begin + length) * rate))):
                t = i / rate - begin
                env = 0.5 - 0.5 * math.cos(math.pi * t / attack) if t < attack else 1.0
                env *= min(1.0, (length - t) / 0.03)
                x[i] += level * env * math.sin(2 * math.pi * hz * t + phase)
    return x


class Timing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.loop = render(LOOP_BPM, LOOP_RATE, LOOP_BEATS * 60.0 / LOOP_BPM)

    def offsets(self, host_bpm, loop_start, late_ms, seconds=9.0):
        render_bpm = check_output.best_multiple(LOOP_BPM, host_bpm)
        x = render(render_bpm, RATE, seconds, loop_start=loop_start, late_ms=late_ms, phases=True)
        reference = check_output.LoopReference(self.loop, LOOP_RATE, LOOP_BPM / render_bpm)
        onsets = check_output.rendering_onsets(x, RATE, 0, len(x))
        k1 = len(onsets)
        host_beat = 60.0 / host_bpm
        grid = min(host_beat, 60.0 / render_bpm)
        candidates = [-c * grid for c in range(int(round(reference.period / grid)))]
        t0 = check_output.loop_start(onsets, reference, candidates, 0, k1)
        return t0, check_output.beat_offsets(onsets, reference, t0, check_output.SPAN_BEATS * 60.0 / render_bpm, 0, k1)

    def test_held_chords_on_the_grid_measure_on_time(self):
        # (host bpm, where the loop's sample 0 lies): the loop at the host tempo, a loop whose
        # start lies before the rendering (it begins mid-loop), and a host at half the tempo.
        for host_bpm, loop_start in ((124.0, 0.0), (124.0, 3 * 60 / 124.0), (62.0, 2 * 60 / 62.0)):
            with self.subTest(host_bpm=host_bpm, loop_start=loop_start):
                t0, found = self.offsets(host_bpm, loop_start, 0.0)
                period = LOOP_BEATS * 60.0 / check_output.best_multiple(LOOP_BPM, host_bpm)
                self.assertAlmostEqual((t0 - loop_start) % period, 0.0, delta=1e-3)
                self.assertGreaterEqual(len(found), 3)
                for _, offset, agreement in found:
                    self.assertLess(abs(offset), 1.0)
                    self.assertGreater(agreement, 0.9)

    def test_a_preview_that_begins_mid_loop_is_measured_by_its_notes(self):
        # The preview begins abruptly where the host is in the loop, laid in at a series of
        # points: its first bar's window opens from half a second to 30 ms after the start,
        # which must not pass for a note. A start 72 to 90 ms before the window still shows in
        # its onsets: that bar is left untimed.
        host_bpm = 124.0
        bar = check_output.SPAN_BEATS * 60.0 / host_bpm
        x = render(host_bpm, RATE, 8.0, phases=True)
        reference = check_output.LoopReference(self.loop, LOOP_RATE, LOOP_BPM / host_bpm)
        step = check_output.ENVELOPE_STEP
        bars = {}
        for before in (0.5, 0.2, 0.09, 0.085, 0.08, 0.075, 0.072, 0.06, 0.05, 0.045, 0.04, 0.035, 0.03):
            with self.subTest(before=before):
                first = int((bar - bar / 8 - before) * RATE)
                y = [0.0] * first + x[first:]
                onsets = check_output.rendering_onsets(y, RATE, first, len(y))
                k0 = int(first / RATE / step)
                beat = 60.0 / host_bpm
                anchor = math.floor(first / RATE / beat) * beat
                candidates = [anchor - c * beat for c in range(LOOP_BEATS)]
                t0 = check_output.loop_start(onsets, reference, candidates, k0, len(onsets))
                self.assertAlmostEqual(t0, 0.0, delta=1e-3)
                found = check_output.beat_offsets(onsets, reference, t0, bar, k0, len(onsets))
                self.assertGreaterEqual(len(found), 2)
                # The first bar is timed only where its search stays clear of the start.
                first_bar_timed = any(abs(when - bar) < 1e-3 for when, _, _ in found)
                self.assertEqual(first_bar_timed, before > 0.1)
                for when, offset, agreement in found:
                    self.assertLess(abs(offset), 1.0)
                    self.assertGreater(agreement, 0.9)
                    self.assertAlmostEqual(bars.setdefault(round(when, 3), offset), offset, delta=0.2)

    def test_late_rendering_is_measured_late(self):
        for late_ms in (3.0, -4.0):
            with self.subTest(late_ms=late_ms):
                _, found = self.offsets(124.0, 0.0, late_ms)
                self.assertGreaterEqual(len(found), 3)
                for _, offset, _ in found:
                    self.assertAlmostEqual(offset, late_ms, delta=1.0)


def struck_chord(bpm, rate, seconds, shift=0.0, late_ms=0.0):
    """The stand-in's pulsing pad: a minor triad on F#3 struck anew on every beat, each note from
    phase 0, decaying over the beat; transposed by `shift`, every strike `late_ms` late."""
    beat = 60.0 / bpm
    hz = [185.0 * 2 ** ((s + shift) / 12) for s in (0, 3, 7)]
    x = [0.0] * int(rate * seconds)
    for i in range(len(x)):
        t = (i / rate - late_ms / 1000.0) % beat
        x[i] = 0.25 * math.exp(-6.0 * t / beat) * sum(math.sin(2 * math.pi * f * t) for f in hz)
    return x


class ShiftedTiming(unittest.TestCase):
    """A shift moves the beating of a chord's notes to other rates than the loop's (a minor third
    on F#3 beats at 35 Hz, shifted down five semitones at 26 Hz): the onsets must still be
    measured where the strikes are."""

    def test_a_shifted_struck_chord_is_measured_where_it_is_struck(self):
        bpm, rate = 90.0, 22050
        loop = struck_chord(bpm, LOOP_RATE, 8 * 60.0 / bpm)
        reference = check_output.LoopReference(loop, LOOP_RATE, 1.0)
        for shift, late_ms in ((-5, 0.0), (-2, 0.0), (-5, 3.0)):
            with self.subTest(shift=shift, late_ms=late_ms):
                x = struck_chord(bpm, rate, 6.0, shift, late_ms)
                onsets = check_output.rendering_onsets(x, rate, 0, len(x))
                found = check_output.beat_offsets(onsets, reference, 0.0, check_output.SPAN_BEATS * 60.0 / bpm,
                                                  0, len(onsets))
                self.assertGreaterEqual(len(found), 1)
                for _, offset, agreement in found:
                    self.assertAlmostEqual(offset, late_ms, delta=0.5)
                    self.assertGreater(agreement, 0.9)


def midi_hz(note):
    return 440.0 * 2 ** ((note - 69) / 12)


def tones(rate, seconds, notes, partials, envelope=None, decay=0.0):
    """Notes (start s, length s, MIDI pitch, level) of harmonic partials ((multiple, level)), each
    partial scaled by envelope(Hz) where given (an envelope that stays in place when the notes
    move), decaying at `decay` per second from the note's start."""
    x = [0.0] * int(rate * seconds)
    for start, length, note, level in notes:
        i0, i1 = int(start * rate), min(len(x), int((start + length) * rate))
        for multiple, amp in partials:
            hz = midi_hz(note) * multiple
            a = level * amp * (envelope(hz) if envelope else 1.0)
            w = 2 * math.pi * hz / rate
            for i in range(i0, i1):
                t = (i - i0) / rate
                x[i] += a * min(1.0, t / 0.01, (length - t) / 0.03) * math.exp(-decay * t) * math.sin(w * (i - i0))
    return x


def on_beats(bpm, seconds, chords, shift, beats=1.0):
    """The chords (MIDI pitches) in turn, each `beats` long, transposed by `shift`."""
    step = beats * 60.0 / bpm
    return [(k * step, step, note + shift, 0.1) for k in range(int(math.ceil(seconds / step)))
            for note in chords[k % len(chords)]]


def drum_kit(rate, seconds, bpm, seed):
    """A kick gliding from 150 to 50 Hz on the beats, a snare (noise) on 2 and 4, hi-hats on the
    eighths: drums without tonal content."""
    rnd = random.Random(seed)
    x = [0.0] * int(rate * seconds)
    eighth = 30.0 / bpm
    for k in range(int(seconds / eighth) + 1):
        i0 = int(k * eighth * rate)
        phase = 0.0
        for i in range(i0, min(len(x), i0 + int(0.3 * rate))):
            t = (i - i0) / rate
            if k % 2 == 0:
                phase += 2 * math.pi * (50.0 + 100.0 * math.exp(-t / 0.03)) / rate
                x[i] += 0.8 * math.exp(-t / 0.12) * math.sin(phase)
            if k % 4 == 2:
                x[i] += 0.4 * math.exp(-t / 0.05) * rnd.gauss(0, 1)
            x[i] += 0.15 * math.exp(-t / 0.015) * rnd.gauss(0, 1)
    return x


HARMONICS = ((1, 1.0), (2, 0.5), (3, 0.33), (4, 0.25))
D_MINOR = (50, 53, 57)


def kept_envelope(notes, partials):
    """An envelope with a bump (a semitone wide) on every partial of the notes, over a floor: the
    loop's own envelope, which an envelope-preserving shift leaves where it is."""
    centres = [12 * math.log2(midi_hz(n) * m) for n in notes for m, _ in partials]
    return lambda hz: 0.1 + max(math.exp(-0.5 * (12 * math.log2(hz) - c) ** 2) for c in centres)


def low_brass(rate, seconds, bpm, shift):
    # The stand-in's pulsing loop (a sine with a little second harmonic struck on every beat),
    # shifted with its envelope kept: the shifted chord's D sits on the loop's D.
    partials = ((1, 1.0), (2, 0.3))
    notes = on_beats(bpm, seconds, [D_MINOR], shift)
    return tones(rate, seconds, notes, partials, kept_envelope(D_MINOR, partials), decay=6.0 * bpm / 60.0)


def held(chords, partials=HARMONICS, envelope=None, beats=1.0):
    return lambda rate, seconds, bpm, shift: tones(rate, seconds, on_beats(bpm, seconds, chords, shift, beats),
                                                   partials, envelope)


def brass_formant(hz):
    """A broad resonance around 800 Hz."""
    return 1.0 / (1.0 + ((hz - 800.0) / 250.0) ** 2)


def with_drums(sound):
    return lambda rate, seconds, bpm, shift: [a + b for a, b in zip(sound(rate, seconds, bpm, shift),
                                                                      drum_kit(rate, seconds, bpm, rate))]


def one_note_off(rate, seconds, bpm, shift):
    # The middle note of the triad 0.8 semitones sharp of the others' shift.
    chord = (50 + shift, 53 + shift + 0.8 * (shift != 0), 57 + shift)
    return tones(rate, seconds, on_beats(bpm, seconds, [chord], 0), HARMONICS)


def sustained(rate, seconds, bpm, shift):
    return render(bpm, rate, seconds, shift=shift)


def oom_pah(rate, seconds, bpm, shift):
    """A bass note struck on every beat and the chord on every off-beat, decaying by 33 dB over
    half a beat at 95 bpm: A minor for two beats, F major for two."""
    beat = 60.0 / bpm
    notes = []
    for k in range(int(math.ceil(seconds / beat))):
        chord = ((57, 60, 64), (53, 57, 60))[k // 2 % 2]
        notes.append((k * beat, beat, chord[0] - 12 + shift, 0.15))
        notes += [(k * beat + beat / 2, beat / 2, note + shift, 0.08) for note in chord]
    return tones(rate, seconds, notes, HARMONICS[:2], decay=12.0)


class Pitch(unittest.TestCase):
    def test_the_transposition_from_the_pitch_classes(self):
        # (what, sound, shift it is rendered at, shift expected, verdict[, whether the rendering
        # holds the whole loop]). The loop is the sound at 44.1 kHz and 132 bpm, the rendering at
        # 48 kHz and 120 bpm.
        line = held([(57,), (60,), (62,), (64,), (67,), (64,), (62,), (60,)], beats=0.5)
        cases = (
            ("minor triad, its envelope kept", low_brass, -3, -3, "measured"),
            ("major triad", held([(60, 64, 67)]), 4, 4, "measured"),
            ("single line up", line, 5, 5, "measured"),
            ("single line down", line, -5, -5, "measured"),
            ("triad under a fixed formant", held([(55, 59, 62)], tuple((k, 1.0) for k in range(1, 13)),
                                                brass_formant), -2, -2, "measured"),
            ("chords over drums", with_drums(held([(57, 60, 64), (53, 57, 60)], beats=2.0)), 2, 2, "measured"),
            ("sustained loop", sustained, -3, -3, "measured"),
            ("drums alone", lambda rate, seconds, bpm, shift: drum_kit(rate, seconds, bpm, rate), -3, -3,
             "not measurable"),
            ("augmented triad: three rotations tie", held([(60, 64, 68)]), 4, 4, "not measurable"),
            ("a semitone short", held([(60, 64, 67)]), 3, 4, "mismatch"),
            ("minor triad, a whole tone short", low_brass, -1, -3, "mismatch"),
            ("half a semitone sharp", held([(60, 64, 67)]), 4.5, 4, "mismatch"),
            # A third of a semitone either way: the expected rotation still matches best, only the
            # tuning tells it apart.
            ("a third of a semitone sharp", held([(60, 64, 67)]), 4.35, 4, "mismatch"),
            ("a third of a semitone flat", held([(60, 64, 67)]), 3.65, 4, "mismatch"),
            ("one note of the triad off", one_note_off, -5, -5, "mismatch"),
            ("one note off in part of the loop", one_note_off, -5, -5, "not measurable", False),
        )
        for what, sound, shift, expected, verdict, *whole_loop in cases:
            with self.subTest(what):
                loop = sound(LOOP_RATE, 2.0, 132.0, 0)
                x = sound(RATE, 2.2, 120.0, shift)
                found = check_output.transposition(check_output.pitch_profile(x, RATE, 0, len(x)),
                                                   check_output.pitch_profile(loop, LOOP_RATE, 0, len(loop)), expected,
                                                   *whole_loop)
                self.assertEqual(found.verdict, verdict, found.line)
                if verdict == "measured" or found.shift is not None:
                    self.assertAlmostEqual(found.shift, shift, delta=0.1, msg=found.line)

    def test_struck_notes_are_measured_wherever_the_frames_fall_in_the_beat(self):
        # Over a frame and 23 beats, 24 frames spread evenly would each begin on a strike of the
        # bass, where the chords hardly count; over a little less or more, nearly so, and over
        # 0.6 s more they would drift through a beat.
        bpm, rate, shift = 95.0, 22050, -3
        beat = 60.0 / bpm
        loop = oom_pah(LOOP_RATE, 8 * beat, bpm, 0)
        loop_profile = check_output.pitch_profile(loop, LOOP_RATE, 0, len(loop))
        x = oom_pah(rate, 16.0, bpm, shift)
        frame = 2 ** int(round(math.log2(rate * check_output.PITCH_FRAME)))
        beat_apart = frame + int(round((check_output.PITCH_FRAMES - 1) * beat * rate))
        for more in (0.0, -0.1, 0.15, 0.6):
            with self.subTest(more=more):
                found = check_output.transposition(
                    check_output.pitch_profile(x, rate, 0, beat_apart + int(more * rate)), loop_profile, shift)
                self.assertEqual(found.verdict, "measured", found.line)
                self.assertAlmostEqual(found.shift, shift, delta=0.1, msg=found.line)


class DragOutChecks(unittest.TestCase):
    def test_shift_in_the_file_name(self):
        for name, shift in (("Night Strings_124_-300.wav", -3.0), ("/x/Warm Keys_97.5_170.wav", 1.7),
                            ("a_b_c_0.wav", 0.0), ("Loop_124_.wav", None), ("Loop.ogg", None)):
            self.assertEqual(check_output.shift_in_name(name), shift, name)

    def test_best_multiple_follows_the_plug_in(self):
        for loop_bpm, host_bpm, expected in ((118, 124, 124), (118, 62, 124), (70, 140, 70), (124, 124, 124)):
            self.assertEqual(check_output.best_multiple(loop_bpm, host_bpm), expected)


if __name__ == "__main__":
    unittest.main()
