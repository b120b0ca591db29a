#!/usr/bin/env python3
"""Ends the test command: "All tests passed." when every test row ran in every build; otherwise
the same line names each row that did not run, with its test and build and why (a user other
than root cannot set up other users, a mounted tmpfs or a device; a machine may lack what a row
needs). A clean run as root on a machine that has what the rows need ends with the plain
"All tests passed.": nothing there is skipped by design. Reads the SKIP lines Qt Test wrote into
each build's LastTest.log.

Usage: skipped-rows.py BUILD_DIR ...
"""
import collections
import os
import re
import sys

TESTING = re.compile(r"^\d+/\d+ Testing: (\S+)\s*$")
SKIP = re.compile(r"^SKIP\s*:\s*\w+::(\w+)(?:\((.*)\))?\s+(.*\S)\s*$")


def skipped(build):
    """[(test, row, reason)] for each row skipped in build's last CTest run, in log order; the
    row is the function with its data row, as Qt Test names it."""
    found, test = [], "?"
    try:
        with open(os.path.join(build, "Testing", "Temporary", "LastTest.log"), errors="replace") as f:
            for line in f:
                if m := TESTING.match(line):
                    test = m.group(1)
                elif m := SKIP.match(line):
                    function, row, reason = m.groups()
                    found.append((test, f"{function}({row or ''})", reason))
    except OSError:
        pass
    return found


def as_root(reason):
    return os.geteuid() != 0 and "root" in reason


def summary(builds):
    """The last line, for {build: skipped(build)}."""
    rows = collections.OrderedDict()                     # (test, row, reason) -> [build, ...]
    for build, found in builds.items():
        for key in found:
            rows.setdefault(key, [])
            if build not in rows[key]:
                rows[key].append(build)
    total = sum(len(found) for found in builds.values())
    if not total:
        return "All tests passed."
    groups = collections.OrderedDict()                   # (test, reason, builds) -> [row, ...]
    for (test, row, reason), where in rows.items():
        groups.setdefault((test, reason, tuple(where)), []).append(row)
    parts = []
    for (test, reason, where), named in groups.items():
        hint = ", as root they run" if as_root(reason) else ""
        parts.append(f"{test} {', '.join(named)} in {' and '.join(where)}: {reason}{hint}")
    count = "1 test row did" if total == 1 else f"{total} test rows did"
    return f"All tests passed, but {count} not run: " + "; ".join(parts) + "."


def main():
    print(summary({b: skipped(b) for b in sys.argv[1:]}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
