#!/usr/bin/env python3
"""Checks that no area folder includes a header of an area above it.

The areas form one order, lowest first; a file may include headers of its own area and of the
areas below it, and so may the area's tests (tests/<area>). The engine and the kernels never
include JUCE. Prints every offending include
and the include counts between areas; exits 1 on any offence.

    check-layers.py [root]
"""
import os
import re
import sys
from collections import Counter

LAYERS = ["vector", "stretch", "core", "service", "results", "ui", "plugin"]
NO_JUCE = {"vector", "stretch"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def sources(root, area):
    for folder, _, names in os.walk(os.path.join(root, area)):
        for name in sorted(names):
            if name.endswith((".h", ".hpp", ".cpp", ".inl")):
                yield os.path.join(folder, name)


def includes(path, root):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                yield match.group(1), f"{os.path.relpath(path, root)}:{number}"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    owner = {}
    for area in LAYERS:
        for path in sources(root, area):
            if path.endswith((".h", ".hpp", ".inl")):
                owner.setdefault(os.path.basename(path), area)

    counts, offences = Counter(), []
    for area in LAYERS:
        for folder, is_test in ((area, False), (os.path.join("tests", area), True)):
            for path in sources(root, folder):
                for header, where in includes(path, root):
                    if area in NO_JUCE and header.startswith("juce_"):
                        offences.append(f"{where}: {area} includes JUCE ({header})")
                    target = owner.get(os.path.basename(header))
                    if target is None or target == area:
                        continue
                    if not is_test:
                        counts[(area, target)] += 1
                    if LAYERS.index(target) > LAYERS.index(area):
                        offences.append(f"{where}: {folder} includes {header} of {target}, an area above it")

    for (source, target), n in sorted(counts.items(), key=lambda kv: (LAYERS.index(kv[0][0]), LAYERS.index(kv[0][1]))):
        print(f"{source} -> {target}: {n}")
    for offence in offences:
        print(offence)
    print(f"{len(offences)} upward include(s)" if offences else "layers: no upward include")
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main())
