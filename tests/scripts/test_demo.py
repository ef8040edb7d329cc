"""scripts/demo in a real terminal of 80x24, the most common default: it
says that the dashboard needs 100x30 and waits for a key before opening it,
so that the dashboard never opens on "Terminal too small". Runs the built
brinwex (BRINWEX_BIN) instead of a release build."""
import os
import shlex
import unittest

from brinwex_e2e import BIN, SOURCE_DIR, BrinwexTestCase
from tmux_terminal import TmuxTerminal

NEEDS = "The dashboard needs a terminal of at least 100x30; this one is 80x24."


class DemoTest(BrinwexTestCase, TmuxTerminal):
    def setUp(self):
        super().setUp()
        self.tmp = self.tmp_dir
        # Stopped in tearDown, before the folder that holds its socket goes;
        # the clean-up stops it when setUp itself fails (tearDown then does
        # not run).
        self.start_tmux(80, 24)
        self.addCleanup(self.stop_tmux)
        self.literal(f"cd {shlex.quote(SOURCE_DIR)} && BRINWEX_BIN={shlex.quote(BIN)} scripts/demo; "
                     "echo DEMO-EXIT=$?")
        self.keys("Enter")
        self.wait_text(NEEDS, timeout=300)
        self.assertEqual(self.flags()[0], False, "the dashboard is not open yet")

    def tearDown(self):
        self.stop_tmux()
        super().tearDown()

    def test_a_key_after_enlarging_opens_the_dashboard(self):
        self.tmux("resize-window", "-t", "t", "-x", "100", "-y", "30")
        self.keys("Space")
        screen = self.wait_for(lambda s: self.flags()[0], "the dashboard on the alternate screen", timeout=120)
        self.assertNotIn("Terminal too small", screen)
        self.keys("q")
        screen = self.wait_text("DEMO-EXIT=0", timeout=120)
        self.assertEqual(screen.count(NEEDS), 1, screen)

    def test_q_skips_the_dashboard(self):
        self.keys("q")
        screen = self.wait_text("DEMO-EXIT=0", timeout=120)
        self.assertIn("(dashboard skipped)", screen)
        self.assertFalse(self.flags()[0])


if __name__ == "__main__":
    unittest.main()
