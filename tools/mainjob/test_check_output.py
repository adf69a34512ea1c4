#!/usr/bin/env python3
"""The main job's onset check on made-up previews: on the grid, late, and at half or double the
host's tempo (a preview that plays only on every other host beat has no onset to measure there)."""
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_output  # noqa: E402

RATE = 48000


def notes(bpm, seconds=6.0, late_ms=0.0):
    n = int(RATE * seconds)
    x = [0.0] * n
    beat = RATE * 60.0 / bpm
    k = 0
    while k * beat < n:
        start = int(round(k * beat + late_ms * RATE / 1000.0))
        for i in range(int(0.6 * RATE)):
            if 0 <= start + i < n:
                x[start + i] += 0.5 * math.exp(-i / (0.15 * RATE)) * math.sin(2 * math.pi * 300 * i / RATE)
        k += 1
    return x


class OnsetDeviations(unittest.TestCase):
    def check(self, preview_bpm, host_bpm, late_ms, expected_beats):
        x = notes(preview_bpm, late_ms=late_ms)
        devs = check_output.onset_deviations(x, RATE, host_bpm, 0, len(x))
        self.assertGreaterEqual(len(devs), expected_beats)
        for d in devs:
            self.assertAlmostEqual(d, late_ms, delta=0.5)

    def test_on_the_grid(self):
        self.check(120, 120, 0.0, 10)

    def test_late_notes_are_measured_late(self):
        self.check(120, 120, 3.0, 10)

    def test_half_time_preview_skips_the_beats_without_a_note(self):
        self.check(87, 174, 0.0, 7)

    def test_double_time_preview_is_checked_on_the_host_beats(self):
        self.check(120, 60, 0.0, 4)


class DragOutChecks(unittest.TestCase):
    def test_shift_in_the_file_name(self):
        for name, shift in (("Night Strings_124_-300.wav", -3.0), ("/x/Warm Keys_97.5_170.wav", 1.7),
                            ("a_b_c_0.wav", 0.0), ("Loop_124_.wav", None), ("Loop.ogg", None)):
            self.assertEqual(check_output.shift_in_name(name), shift, name)

    def test_chord_margin_tells_the_root(self):
        n = RATE
        chord = [sum(math.sin(2 * math.pi * 220 * 2 ** (s / 12) * i / RATE) for s in (0, 3, 7)) for i in range(n)]
        self.assertGreater(check_output.chord_margin(chord, RATE, 220.0, 1), 6)
        self.assertLess(check_output.chord_margin(chord, RATE, 261.63, 1), 0)

    def test_beat_chord_margin_on_notes_that_restart_every_beat(self):
        beat = int(RATE * 60 / 124)
        x = [math.exp(-6 * (i % beat) / beat) * sum(math.sin(2 * math.pi * 220 * 2 ** (s / 12) * (i % beat) / RATE)
                                                   for s in (0, 3, 7)) for i in range(4 * beat)]
        self.assertGreater(check_output.beat_chord_margin(x, RATE, 124, 220.0, 1), 6)
        self.assertLess(check_output.beat_chord_margin(x, RATE, 124, 233.08, 1), 0)


if __name__ == "__main__":
    unittest.main()
