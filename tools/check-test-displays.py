#!/usr/bin/env python3
"""No test borrows a display: every CTest test of a configured build sets DISPLAY, last, to the
name that no display answers to. A test left to inherit DISPLAY opens JUCE's fallback ":0.0" when
it is unset (in a parallel run often another test's virtual display, whose end takes the test
down with it) or, when it is set, a screen that no test owns. Tests that need a display start one
of their own inside the test (tools/with-display.sh, the main job), over that name.

    check-test-displays.py CTEST BUILD-DIR NO-DISPLAY
"""
import json
import subprocess
import sys


def effective_display(properties):
    """The test's DISPLAY as CTest leaves it (None: inherited), and whether a modification touches it."""
    display, modified = None, False
    for prop in properties:
        if prop["name"] == "ENVIRONMENT":
            for entry in prop["value"]:
                name, _, value = entry.partition("=")
                if name == "DISPLAY":
                    display = value
        elif prop["name"] == "ENVIRONMENT_MODIFICATION":
            modified |= any(entry.partition("=")[0] == "DISPLAY" for entry in prop["value"])
    return display, modified


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    ctest, build, no_display = sys.argv[1:]
    listed = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, check=True, text=True)
    tests = json.loads(listed.stdout)["tests"]
    if not tests:
        print(f"display_check: no tests listed in {build}", file=sys.stderr)
        return 1
    faults = []
    for test in tests:
        display, modified = effective_display(test.get("properties", []))
        if modified:
            faults.append(f"{test['name']}: ENVIRONMENT_MODIFICATION changes DISPLAY")
        elif display is None:
            faults.append(f"{test['name']}: inherits DISPLAY")
        elif display != no_display:
            faults.append(f"{test['name']}: DISPLAY={display}")
    if faults:
        print(f"tests that may borrow a display (their folder should call tls_tests_without_display(), and a "
              f"test that needs a display start its own, e.g. through tools/with-display.sh):", file=sys.stderr)
        for fault in faults:
            print("  " + fault, file=sys.stderr)
        return 1
    print(f"{len(tests)} tests, each starting with DISPLAY={no_display}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
