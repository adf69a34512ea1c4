#!/usr/bin/env python3
"""Prints a deb822 "deb-src" stanza for the distribution's main component, taken from the
machine's own apt sources (same mirror, same signing key), so that `apt-get source` can run
from a private apt configuration without touching the system's sources.

usage: debsrc-entry.py <suite> [<apt etc dir>]
"""
import glob
import os
import re
import sys


def deb822_stanzas(text):
    stanza, key = {}, None
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        if not line.strip():
            if stanza:
                yield stanza
            stanza, key = {}, None
            continue
        if line[0] in " \t" and key:
            stanza[key] += "\n" + line
            continue
        name, _, value = line.partition(":")
        key = name.strip().lower()
        stanza[key] = value.strip()
    if stanza:
        yield stanza


def one_line_entries(text):
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        match = re.match(r"^(deb|deb-src)\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)\s*(.*)$", line)
        if not match:
            continue
        kind, options, uri, suite, components = match.groups()
        entry = {"types": kind, "uris": uri, "suites": suite, "components": components}
        for option in (options or "").split():
            name, _, value = option.partition("=")
            if name.lower() == "signed-by":
                entry["signed-by"] = value
        yield entry


def entries(etc):
    main_list = os.path.join(etc, "sources.list")
    files = [main_list] if os.path.exists(main_list) else []
    files += sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.list")))
    files += sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.sources")))
    for path in files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if path.endswith(".sources"):
            for stanza in deb822_stanzas(text):
                if stanza.get("enabled", "yes").lower() != "no":
                    yield stanza
        else:
            yield from one_line_entries(text)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    suite = sys.argv[1]
    etc = sys.argv[2] if len(sys.argv) > 2 else "/etc/apt"
    for entry in entries(etc):
        if "deb" not in entry.get("types", "").split():
            continue
        if suite not in entry.get("suites", "").split():
            continue
        if "main" not in entry.get("components", "").split():
            continue
        uri = entry["uris"].split()[0]
        print("Types: deb-src")
        print("URIs: " + uri)
        print("Suites: " + suite)
        print("Components: main")
        if entry.get("signed-by"):
            print("Signed-By: " + entry["signed-by"])
        return
    sys.exit("no apt source for '%s main' found under %s" % (suite, etc))


if __name__ == "__main__":
    main()
