#!/usr/bin/env python3
"""The private-home harness gives up on a host that never closes its output:
the case fails within the harness's own time instead of waiting for ever.

Usage: private_home_test.py
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import private_home  # noqa: E402
from private_home import PrivateHome  # noqa: E402

# How long the stand-in hosts hold their output open: far beyond the time
# the harness is given here, short enough that a harness waiting it out
# still ends (and fails).
HELD_SECONDS = 20


class FinishTest(unittest.TestCase):

    def test_a_host_holding_its_output_open_is_given_up_in_time(self):
        rows = (
            ("a host that never ends", "exec sleep %d" % HELD_SECONDS),
            # Its output stays open in what it started.
            ("a host that ends leaving its output open", "sleep %d &" % HELD_SECONDS),
        )
        for name, script in rows:
            with self.subTest(name):
                home = PrivateHome("unused", "quori-private-home-")
                self.addCleanup(home.remove)
                # The host's two arguments follow the script as $0 and $1. The
                # request is read first, as a host reads it.
                process = home.start({"action": "check"},
                                     wrapper=["sh", "-c", "cat >/dev/null; " + script])
                started = time.monotonic()
                with mock.patch.object(private_home, "ANSWER_SECONDS", 1):
                    with self.assertRaisesRegex(AssertionError, "no answer within 1 s"):
                        PrivateHome.finish(process)
                self.assertLess(time.monotonic() - started, HELD_SECONDS / 2)
                self.assertIsNotNone(process.returncode)

    def test_a_host_that_answers_is_read_whole(self):
        answer = b'{"result":"x"}'
        with tempfile.NamedTemporaryFile("wb", delete=False) as f:
            f.write(len(answer).to_bytes(4, "little") + answer)
        self.addCleanup(os.remove, f.name)
        home = PrivateHome("unused", "quori-private-home-")
        self.addCleanup(home.remove)
        process = home.start({"action": "check"}, wrapper=["sh", "-c", "cat >/dev/null; cat '%s'" % f.name])
        self.assertEqual(PrivateHome.finish(process), ({"result": "x"}, 0))


if __name__ == "__main__":
    unittest.main(verbosity=2)
