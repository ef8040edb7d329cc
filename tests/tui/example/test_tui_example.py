"""Drives tui_example in a real terminal (tmux): keys, a resize, quitting
by key, by signal and by crash, and checks the screen with capture-pane and
that the terminal is restored afterwards (main screen back, cursor shown,
line editing and echo on again)."""

import os
import re
import shutil
import signal
import unittest

from brinwex_e2e import scratch_dir
from tmux_terminal import TmuxTerminal

EXAMPLE = os.environ.get("TUI_EXAMPLE") or os.path.join(
    os.environ.get("BRINWEX_BUILD_DIR", ""), "tests", "tui", "example", "tui_example")


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
class TuiExampleInTmux(TmuxTerminal, unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(EXAMPLE, os.X_OK), f"not built: {EXAMPLE}")
        # Removed in tearDown, or here when setUp fails.
        self.tmp = scratch_dir("tui-example-", "tmux.sock")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        env = dict(os.environ, PS1="$ ", LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm-256color")
        env.pop("TMUX", None)
        self.env = env
        self.start_tmux(width=80, height=24)

    def tearDown(self):
        self.stop_tmux()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # --- helpers -------------------------------------------------------

    def rows(self):
        return self.screen().split("\n")

    def wrap_on(self):
        return self.tmux("display-message", "-p", "-t", "t", "#{wrap_flag}").strip() == "1"

    def start(self, then="; echo EXIT=$?"):
        self.literal(f"{EXAMPLE}{then}")
        self.keys("Enter")
        self.wait_text("press q to quit")
        self.assertEqual(self.flags(), (True, False), "alternate screen on, cursor hidden")
        self.assertFalse(self.wrap_on(), "auto-wrap off while the program draws")

    def assert_restored(self, exit_code):
        screen = self.wait_text(f"EXIT={exit_code}")
        self.assertNotIn("press q to quit", screen)
        joined = self.tmux("capture-pane", "-p", "-J", "-S", "-100", "-t", "t")
        self.assertIn("echo EXIT=$?", joined, "the main screen is back")
        self.assertTrue(self.wrap_on(), "auto-wrap on again")
        self.assert_line_modes_restored()

    def pid(self):
        m = re.search(r"pid: (\d+)", self.screen())
        self.assertIsNotNone(m)
        return int(m.group(1))

    # --- tests ---------------------------------------------------------

    def test_keys_resize_and_quit(self):
        self.start()
        rows = self.rows()
        self.assertTrue(rows[0].startswith("tui example"), rows)
        self.assertEqual(rows[1], "size: 80x24")
        self.assertEqual(rows[23], "-- bottom row --", "a full-height view does not scroll")

        for keys, name in [(["a"], "a"), (["Up"], "up"), (["Up"], "up"), (["Down"], "down"),
                           (["Space"], " "), (["Enter"], "enter"), (["Tab"], "tab"),
                           (["BTab"], "shift+tab"), (["BSpace"], "backspace"),
                           (["Escape"], "esc"), (["M-x"], "alt+x"), (["C-a"], "ctrl+a")]:
            self.keys(*keys)
            self.wait_text(f"last key: [{name}]")
        self.literal("é")
        self.wait_text("last key: [é]")
        self.assertIn("count: 1", self.screen())

        # The spinner keeps ticking on its own.
        ticks = int(re.search(r"ticks: (\d+)", self.screen()).group(1))
        self.wait_for(lambda s: int(re.search(r"ticks: (\d+)", s).group(1)) > ticks + 2, "spinner ticks")

        self.tmux("resize-window", "-t", "t", "-x", "100", "-y", "30")
        self.wait_text("size: 100x30")
        rows = self.rows()
        self.assertTrue(rows[0].startswith("tui example"), rows)
        self.assertEqual(rows[29], "-- bottom row --")
        self.tmux("resize-window", "-t", "t", "-x", "60", "-y", "12")
        self.wait_text("size: 60x12")
        rows = self.rows()
        self.assertEqual(rows[11], "-- bottom row --")
        self.assertTrue(rows[0].startswith("tui example"), rows)

        self.keys("q")
        self.assert_restored(0)

    def test_ctrl_c_is_a_key_that_quits(self):
        self.start()
        self.keys("C-c")
        self.assert_restored(0)

    def test_sigterm_quits_and_restores(self):
        self.start()
        os.kill(self.pid(), signal.SIGTERM)
        self.assert_restored(0)

    def test_a_signal_whose_default_ends_the_process_restores_first(self):
        for sig in (signal.SIGUSR1, signal.SIGALRM):
            with self.subTest(signal=sig.name):
                self.start()
                os.kill(self.pid(), sig)
                self.assert_restored(128 + sig)
                self.keys("clear", "Enter")
                self.wait_for(lambda s: "EXIT=" not in s, "a cleared screen")

    def test_stopped_from_outside_and_continued_it_restores_then_repaints(self):
        # Alone on its line: a shell would run the rest of a list once the
        # job stops.
        self.start(then="")
        pid = self.pid()
        os.kill(pid, signal.SIGTSTP)
        # Stopped: the shell has its terminal back (main screen, cursor,
        # line editing) and says so.
        self.wait_for(lambda s: re.search(r"(?i)stopped", s) is not None, "the shell's job report")
        self.assertEqual(self.flags(), (False, True))
        self.assertTrue(self.wrap_on())
        self.keys("fg", "Enter")
        def whole_frame(screen):
            rows = screen.split("\n")
            return (len(rows) > 23 and rows[0].startswith("tui example")
                    and rows[23] == "-- bottom row --" and "press q to quit" in screen)
        screen = self.wait_for(whole_frame, "the whole frame drawn again")
        self.assertEqual(self.flags(), (True, False), "alternate screen and hidden cursor again")
        self.assertFalse(self.wrap_on())
        self.assertNotIn("Stopped", screen)
        # Keys reach the program again (raw mode is back).
        self.keys("a")
        self.wait_text("last key: [a]")
        # A continue without a stop before it repaints too.
        os.kill(pid, signal.SIGCONT)
        self.keys("q")
        self.wait_for(lambda s: "press q to quit" not in s, "the program's end")
        self.literal("echo EXIT=$?")
        self.keys("Enter")
        self.assert_restored(0)

    def test_crash_restores_the_terminal(self):
        self.start()
        self.keys("!")
        self.assert_restored(134)


if __name__ == "__main__":
    unittest.main()
