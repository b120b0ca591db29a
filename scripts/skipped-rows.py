#!/usr/bin/env python3
"""Ends the test command: "All tests passed.", and when CTest's last runs skipped test rows
(a user other than root cannot set up other users, a mounted tmpfs or a device), how many
and why, on the same line. Reads the SKIP lines Qt Test wrote into each build's LastTest.log.

Usage: skipped-rows.py BUILD_DIR ...
"""
import collections
import os
import re
import sys

SKIP = re.compile(r"^SKIP\s*:\s*(\w+)::(\w+)(?:\((.*)\))?\s+(.*\S)\s*$")


def skipped(build):
    """(test program, reason) -> number of rows skipped in build's last CTest run."""
    found = collections.Counter()
    try:
        with open(os.path.join(build, "Testing", "Temporary", "LastTest.log"), errors="replace") as f:
            for line in f:
                m = SKIP.match(line)
                if m:
                    found[(m.group(1), m.group(4))] += 1
    except OSError:
        pass
    return found


def main():
    builds = {b: skipped(b) for b in sys.argv[1:]}
    total = sum(sum(c.values()) for c in builds.values())
    if not total:
        print("All tests passed.")
        return 0
    reasons = collections.Counter()
    for counts in builds.values():
        for (_, reason), n in counts.items():
            reasons[reason] += n
    per_build = ", ".join(f"{sum(c.values())} in {b}" for b, c in builds.items() if c)
    why = "; ".join(f"{n} because {reason}" for reason, n in reasons.most_common())
    root = " (run as root to run them)" if os.geteuid() != 0 and any("root" in r for r in reasons) else ""
    rows = "1 test row did" if total == 1 else f"{total} test rows did"
    print(f"All tests passed, but {rows} not run ({per_build}): {why}{root}.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
