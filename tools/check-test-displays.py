#!/usr/bin/env python3
"""No test borrows a display: every CTest test of a configured build sets DISPLAY, last, to the
name that no display answers to. A test left to inherit DISPLAY opens JUCE's fallback ":0.0" when
it is unset (in a parallel run often another test's virtual display, whose end takes the test
down with it) or, when it is set, a screen that no test owns. Tests that need a display start one
of their own inside the test (tools/with-display.sh, the main job), over that name. DISPLAY is
added to a test's environment, never set in its place: --keeps names a test and an entry of its
own environment that must still be there.

    check-test-displays.py [--keeps TEST=NAME=VALUE]... (CTEST BUILD-DIR | --listing JSON) NO-DISPLAY
"""
import argparse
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


def environment(properties):
    """The test's ENVIRONMENT entries."""
    return [entry for prop in properties if prop["name"] == "ENVIRONMENT" for entry in prop["value"]]


def main():
    usage = __doc__.strip().splitlines()[-1].strip()
    parser = argparse.ArgumentParser(usage=usage)
    parser.add_argument("--keeps", action="append", default=[], metavar="TEST=NAME=VALUE")
    parser.add_argument("--listing", metavar="JSON", help="read ctest --show-only=json-v1 from this file")
    parser.add_argument("rest", nargs="+", metavar="ARG")
    args = parser.parse_args()
    if len(args.rest) != (1 if args.listing else 3):
        parser.error("expected CTEST BUILD-DIR NO-DISPLAY, or --listing JSON NO-DISPLAY")
    no_display = args.rest[-1]
    if args.listing:
        source = args.listing
        with open(args.listing) as listing:
            tests = json.load(listing)["tests"]
    else:
        ctest, source = args.rest[:2]
        listed = subprocess.run([ctest, "--show-only=json-v1"], cwd=source, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, check=True, text=True)
        tests = json.loads(listed.stdout)["tests"]
    if not tests:
        print(f"display_check: no tests listed in {source}", file=sys.stderr)
        return 1
    faults = []
    for kept in args.keeps:
        name, _, entry = kept.partition("=")
        if not any(test["name"] == name and entry in environment(test.get("properties", [])) for test in tests):
            faults.append(f"{name}: lost its own ENVIRONMENT entry {entry}: DISPLAY replaced it, not added to it")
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
