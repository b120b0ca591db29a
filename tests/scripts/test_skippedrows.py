#!/usr/bin/env python3
"""The test command's last line, from CTest logs made up here: each skipped row named with its
test, its builds and why; the plain "All tests passed." only when nothing was skipped."""
import importlib.util
import os
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
found = importlib.util.spec_from_file_location("skippedrows", os.path.join(HERE, "..", "..", "scripts", "skipped-rows.py"))
skippedrows = importlib.util.module_from_spec(found)
found.loader.exec_module(skippedrows)

# What CTest keeps of two Qt Test programs run side by side, each block whole.
WRITEROAD = """\
7/32 Testing: tst_writeroad
7/32 Test: tst_writeroad
Output:
----------------------------------------------------------
PASS   : TestWriteRoad::initTestCase()
SKIP   : TestWriteRoad::faults(full disk) other users, a full disk and another user's files need root to set up
   Loc: [tests/components/tst_writeroad.cpp(1371)]
SKIP   : TestWriteRoad::faults(another user's save) other users, a full disk and another user's files need root to set up
   Loc: [tests/components/tst_writeroad.cpp(1371)]
PASS   : TestWriteRoad::cleanupTestCase()
<end of output>
"""
BADINPUT = """\
9/32 Testing: tst_badinput
9/32 Test: tst_badinput
Output:
----------------------------------------------------------
SKIP   : TestBadInput::foreignLink() a link owned by another user needs root to set up
   Loc: [tests/forms/tst_badinput.cpp(140)]
<end of output>
"""
VOQFILEIO = """\
4/32 Testing: tst_voqfileio
PASS   : TestVoqFileDump::saveRoundTrip()
SKIP   : TestVoqFileDump::changeCheckStreamsALargeFile() this machine holds no file of 256 MiB
<end of output>
"""


class LastLine(unittest.TestCase):
    def line(self, logs, euid):
        with tempfile.TemporaryDirectory() as top:
            builds = []
            for name, text in logs.items():
                build = os.path.join(top, name)
                os.makedirs(os.path.join(build, "Testing", "Temporary"))
                with open(os.path.join(build, "Testing", "Temporary", "LastTest.log"), "w") as f:
                    f.write(text)
                builds.append(build)
            with mock.patch.object(skippedrows.os, "geteuid", return_value=euid):
                return skippedrows.summary({b: skippedrows.skipped(b) for b in builds}).replace(top + "/", "")

    def test_rows(self):
        cases = [
            ("nothing skipped", {"default": "1/2 Testing: tst_unit1\nPASS   : TestUnit1::help()\n"}, 0,
             "All tests passed."),
            ("as a user: each row by test and build, and that root runs it", {"default": WRITEROAD + BADINPUT}, 1000,
             "All tests passed, but 3 test rows did not run: "
             "tst_writeroad faults(full disk), faults(another user's save) in default: other users, a full disk and "
             "another user's files need root to set up, as root they run; "
             "tst_badinput foreignLink() in default: a link owned by another user needs root to set up, as root they "
             "run."),
            ("one row in two builds is named once, with both", {"default": BADINPUT, "asan": BADINPUT}, 1000,
             "All tests passed, but 2 test rows did not run: "
             "tst_badinput foreignLink() in default and asan: a link owned by another user needs root to set up, as "
             "root they run."),
            ("as root, what the machine lacks, with no word of root", {"default": VOQFILEIO, "asan": ""}, 0,
             "All tests passed, but 1 test row did not run: "
             "tst_voqfileio changeCheckStreamsALargeFile() in default: this machine holds no file of 256 MiB."),
        ]
        for name, logs, euid, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.line(logs, euid), expected)


if __name__ == "__main__":
    unittest.main()
