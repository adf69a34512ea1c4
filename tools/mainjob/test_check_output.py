#!/usr/bin/env python3
"""The main job's output check on made-up renderings of a made-up loop: chords held across the
beat with 40 ms attacks over a bass and an arpeggio, its first note half a beat after sample 0.
A rendering that follows the loop on the grid passes, whatever the notes' shape; one that is
late, or in another key, does not."""
import math
import os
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

    def test_late_rendering_is_measured_late(self):
        for late_ms in (3.0, -4.0):
            with self.subTest(late_ms=late_ms):
                _, found = self.offsets(124.0, 0.0, late_ms)
                self.assertGreaterEqual(len(found), 3)
                for _, offset, _ in found:
                    self.assertAlmostEqual(offset, late_ms, delta=1.0)


class Pitch(unittest.TestCase):
    def test_the_shift_against_the_loop(self):
        loop = render(LOOP_BPM, LOOP_RATE, LOOP_BEATS * 60.0 / LOOP_BPM)
        loop_spectrum = check_output.log_spectrum(loop, LOOP_RATE, 0, len(loop))
        for shift in (2.0, -3.0):
            with self.subTest(shift=shift):
                x = render(124.0, RATE, 4.0, shift=shift)
                found, match = check_output.pitch_shift(check_output.log_spectrum(x, RATE, 0, len(x)), loop_spectrum)
                self.assertAlmostEqual(found, shift, delta=0.25)
                self.assertGreater(match, 0.5)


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
