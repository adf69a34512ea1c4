#!/usr/bin/env python3
"""The display check (tools/check-test-displays.py) on made-up ctest listings, one fixture per
case beside this file: a listing where every test ends on DISPLAY=none and keeps its own entries
passes; each fault is reported by the test's name, and only it.

    test_display_fixtures.py CHECK-SCRIPT
"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = None
KEEPS = "display_check=TLS_DISPLAY_CHECK=own"

# fixture, exit status, the one fault line expected ("" when it passes)
CASES = [
    ("good", 0, ""),
    ("other-display", 1, "borrower: DISPLAY=:99"),
    ("inherits", 1, "inheritor: inherits DISPLAY"),
    ("modification", 1, "modifier: ENVIRONMENT_MODIFICATION changes DISPLAY"),
    ("last-entry", 1, "reset: DISPLAY=:1"),
    ("own-entry-lost", 1, "display_check: lost its own ENVIRONMENT entry TLS_DISPLAY_CHECK=own"),
    ("no-tests", 1, ""),
]


class DisplayFixtures(unittest.TestCase):
    def test_cases(self):
        for fixture, status, fault in CASES:
            with self.subTest(fixture=fixture):
                run = subprocess.run([sys.executable, CHECK, "--keeps", KEEPS, "--listing",
                                      os.path.join(HERE, fixture + ".json"), "none"],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, status, run.stderr)
                faults = [line.strip() for line in run.stderr.splitlines() if line.startswith("  ")]
                if fault:
                    self.assertEqual(len(faults), 1, run.stderr)
                    self.assertTrue(faults[0].startswith(fault), run.stderr)
                else:
                    self.assertEqual(faults, [], run.stderr)
                if fixture == "good":
                    self.assertIn("4 tests, each starting with DISPLAY=none", run.stdout)
                if fixture == "no-tests":
                    self.assertIn("no tests listed", run.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    CHECK = sys.argv.pop(1)
    unittest.main()
