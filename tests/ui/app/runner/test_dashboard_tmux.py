"""The dashboard in a real terminal (tmux) against the fake service: tabs by
digits, tab and arrows; an Engines toggle reaching the service and its
failure reverting; the switch-organisation modal sending "switchOrg";
banners raised by pushed events; "r" restarting through a fake launchctl
that starts the fake service again (also late, after one press); a service
started after the dashboard; the help and debug overlays; resize to
too small and back; a paste and a run of ESC bytes doing nothing; q and
ctrl+c leaving the terminal as it was."""

import json
import os
import random
import re
import shutil
import sys
import time
import unittest

from fakedaemon import FakeDaemon
from tmux_terminal import DashboardTerminal

RUNNER = os.environ.get("BRINWEX_DASH_RUNNER") or os.path.join(
    os.environ.get("BRINWEX_BUILD_DIR", ""), "tests", "ui", "app", "brinwex_dash_runner")
SOURCE_DIR = os.environ.get("BRINWEX_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "..")))
FAKE = os.path.join(SOURCE_DIR, "tests", "fakes", "fake_brinwexd")


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
class DashboardInTmux(DashboardTerminal, unittest.TestCase):
    tmp_prefix = "bwx-dash-"

    def setUp(self):
        self.assertTrue(os.access(RUNNER, os.X_OK), f"not built: {RUNNER}")
        super().setUp()

    # --- helpers -------------------------------------------------------

    def diagnostics(self):
        if self.fake is None:
            return ""
        return open(self.fake.record_path).read()[-3000:] + self.fake.stderr()

    def wait_gone(self, text, timeout=30.0):
        return self.wait_for(lambda s: text not in s, f"{text!r} gone", timeout)

    def wait_requests(self, method, count=1, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            reqs = [f["params"] for f in self.fake.requests(method)]
            if len(reqs) >= count:
                return reqs
            if time.monotonic() > deadline:
                self.fail(f"timed out waiting for {count} {method}; screen:\n{self.screen()}")
            time.sleep(0.05)

    def start_fake(self, scenario=None):
        self.fake = FakeDaemon(self.config, scenario=scenario or {})
        self.fake.start()

    def start(self):
        self.tmux("send-keys", "-t", "t", "-l", f"{RUNNER}; echo EXIT=$?")
        self.keys("Enter")
        self.wait_text("Dashboard")
        self.assertEqual(self.flags(), (True, False), "alternate screen on, cursor hidden")

    def assert_restored(self, exit_code=0):
        screen = self.wait_text(f"EXIT={exit_code}")
        self.assertNotIn("tab/shift-tab", screen)
        self.assert_line_modes_restored()

    def logs(self, *extra):
        out = ""
        for p in (os.path.join(self.config, "brinwex-tui.log"),) + extra:
            try:
                with open(p) as f:
                    out += f"\n--- {p}\n" + f.read()[-4000:]
            except OSError:
                pass
        return out

    def tab_line(self):
        for line in self.screen().split("\n"):
            if "Dashboard" in line and "Settings" in line:
                return line
        return ""

    # --- tests ---------------------------------------------------------

    def test_tabs_toggle_org_switch_banners_overlays_resize_quit(self):
        self.start_fake({"methods": {"setToggle": [
            {"match": {"on": True}, "once": True, "error": {"code": "ErrDaemonUnreachable",
                                                           "message": "gone", "retryable": True}}]}})
        self.start()
        self.wait_text("dev@example.com")
        self.assertEqual(self.fake.violations(), [])

        # Tabs by digit, tab and arrows.
        self.keys("2")
        self.wait_text("space: toggle compressor")
        self.keys("Tab")
        self.wait_text("Switch org")
        self.keys("Left")
        self.wait_text("space: toggle compressor")
        self.keys("3")
        self.wait_text("Switch org")
        self.keys("Right")
        self.wait_gone("Switch org")
        self.assertIn("dev@example.com", self.screen())

        # An Engines toggle reaches the service: claude-code's compressor is
        # on in the fake's state, so the first space turns it off.
        self.keys("2")
        self.wait_text("space: toggle compressor")
        self.keys("Space")
        reqs = self.wait_requests("setToggle", 1)
        self.assertEqual(reqs[0], {"agent": "claude-code", "engine": "compressor", "on": False})
        # The second (back on) fails once: the toggle reverts and a toast shows.
        self.keys("Space")
        self.wait_requests("setToggle", 2)
        self.wait_text("toggle reverted")

        # The switch-organisation modal sends "switchOrg".
        self.keys("3")
        self.wait_text("Switch org")
        self.keys("s")
        self.wait_text("Switch organization")
        self.keys("j")
        self.keys("Enter")
        reqs = self.wait_requests("switchOrg", 1)
        self.assertEqual(reqs[0], {"org_id": "org_acme"})
        self.wait_text("Active organization switched.")

        # Banners raised by pushed events.
        self.fake.push("BackendStatusChanged", {"status": "degraded"})
        self.wait_text("Backend connectivity issues")
        self.fake.push("BackendStatusChanged", {"status": "connected"})
        self.wait_gone("Backend connectivity issues")
        self.fake.push("DaemonStateChanged", {"healthy": False, "authState": "expired"})
        self.wait_text("Session expired.")
        self.keys("x")
        self.wait_gone("Session expired.")

        # Help and debug overlays.
        self.keys("?")
        self.wait_text("climb back to the tab nav")
        self.keys("Escape")
        self.wait_gone("climb back to the tab nav")
        self.keys("?")
        self.wait_text("Help")
        self.keys("d")
        self.wait_text("DEBUG (?d)")
        self.keys("?")
        self.keys("d")
        self.wait_gone("DEBUG (?d)")
        self.keys("Escape")

        # Too small and back.
        self.tmux("resize-window", "-t", "t", "-x", "90", "-y", "24")
        self.wait_text("Terminal too small.")
        self.wait_text("Current: 90×24.")
        self.tmux("resize-window", "-t", "t", "-x", "120", "-y", "40")
        self.wait_gone("Terminal too small.")
        self.wait_text("tab/shift-tab")

        self.assertEqual(self.fake.violations(), [])
        self.keys("q")
        self.assert_restored(0)

    def test_ctrl_c_quits_and_restores(self):
        self.start_fake()
        self.start()
        self.wait_text("dev@example.com")
        self.keys("C-c")
        self.assert_restored(0)

    def styled_tab_bar(self):
        """The tab bar with its styles, up to the last tab's label (the
        loading suffix after it comes and goes)."""
        for line in self.tmux("capture-pane", "-p", "-e", "-t", "t").split("\n"):
            if "Dashboard" in line and "Settings" in line:
                return line[:line.index("Settings") + len("Settings")]
        return ""

    def test_up_and_k_climb_one_level_a_press_and_left_leaves_the_settings_buttons(self):
        self.start_fake()
        self.start()
        self.wait_text("dev@example.com")
        focused = self.styled_tab_bar()
        # Dashboard: "down" takes the focus off the tab bar, "k" and "up" go
        # nowhere, the next tab key brings it back.
        self.keys("Down")
        self.wait_for(lambda s: self.styled_tab_bar() != focused, "the tab bar unfocused")
        unfocused = self.styled_tab_bar()
        self.keys("k")
        self.keys("Up")
        # Keys are handled in order: once the help shows, "k" and "up" have
        # been.
        self.keys("?")
        self.wait_text("climb back to the tab nav")
        self.assertEqual(self.styled_tab_bar(), unfocused, "k or up refocused the tab bar")
        self.keys("Escape")
        self.wait_gone("climb back to the tab nav")
        self.keys("Right")
        self.wait_text("space: toggle compressor")
        self.keys("Left")
        self.wait_for(lambda s: self.styled_tab_bar() == focused, "the tab bar focused again")

        # Settings: "k", and "up" on the first button, leave the buttons and
        # leave the tab bar unfocused; the next "up" focuses it.
        self.keys("3")
        self.wait_text("↓: buttons")
        on_settings = self.styled_tab_bar()
        self.keys("Down")
        self.wait_text("tab/→: next button")
        self.keys("k")
        self.wait_text("↓: buttons")
        self.assertNotEqual(self.styled_tab_bar(), on_settings, "k refocused the tab bar")
        self.keys("Down")
        self.wait_text("tab/→: next button")
        self.keys("Up")
        self.wait_text("↓: buttons")
        self.assertNotEqual(self.styled_tab_bar(), on_settings, "up on the first button refocused the tab bar")
        self.keys("Up")
        self.wait_for(lambda s: self.styled_tab_bar() == on_settings, "the tab bar focused by the next up")
        # On the buttons "→" moves to the next one and "←" switches to the
        # previous tab.
        self.keys("Down")
        self.wait_text("tab/→: next button")
        self.keys("Right")
        self.wait_text("> Manage billing")
        self.keys("Left")
        self.wait_text("space: toggle compressor")

        # Engines: "up" on the compressor row leaves the row and leaves the
        # tab bar unfocused; the next "up" focuses it.
        on_engines = self.styled_tab_bar()

        def row_focused(screen):
            return re.search(r"> [○●]  compressor", screen) is not None

        self.keys("Down")
        self.wait_for(row_focused, "the compressor row focused")
        self.keys("Up")
        self.wait_for(lambda s: not row_focused(s), "the compressor row left")
        self.assertNotEqual(self.styled_tab_bar(), on_engines, "up on the row refocused the tab bar")
        self.keys("Up")
        self.wait_for(lambda s: self.styled_tab_bar() == on_engines, "the tab bar focused by the next up")
        self.keys("q")
        self.assert_restored(0)

    def test_the_spinner_runs_while_one_request_beside_answered_ones_hangs(self):
        # The weekly usage never answers (it is given up after its 5 s
        # deadline); the other requests after the handshake answer at once.
        self.start_fake({"methods": {"getWeeklyUsage": {"no_reply": True}}})
        self.start()
        self.wait_text("dev@example.com")
        self.wait_for(lambda s: "loading…" in self.tab_line(), "the loading spinner beside the tabs")
        # Given up, the request no longer holds the spinner.
        self.wait_for(lambda s: "loading…" not in self.tab_line(), "the loading spinner gone")
        self.keys("q")
        self.assert_restored(0)

    def open_streams(self):
        """The statistics streams the fake has opened and was not asked to
        cancel, once it has answered every "streamStats" asked of it (None
        before)."""
        asked = set()
        for f in self.fake.frames("in"):
            frame = f.get("frame") or {}
            if frame.get("method") == "streamStats":
                asked.add((f.get("conn"), frame.get("id")))
        opened = set()
        answered = 0
        for f in self.fake.frames("out"):
            try:
                reply = json.loads(f.get("raw", ""))
            except ValueError:
                continue
            if (f.get("conn"), reply.get("id")) in asked:
                answered += 1
                opened.add(reply.get("result", {}).get("streamId"))
        if answered < len(asked):
            return None
        return opened - {f["params"]["streamId"] for f in self.fake.requests("cancelStream")}

    def test_repeated_r_on_the_dashboard_is_merged_into_the_running_refresh(self):
        # The service never answers the hero metrics in time, so the keys
        # come while the handshake's refresh is still out.
        self.start_fake({"methods": {"getHeroMetrics": {"delay_ms": 20000}}})
        self.start()
        self.wait_text("dev@example.com")
        self.keys(*(["r"] * 200))
        # Keys are handled in order: once the Engines tab has asked for its
        # stream, every r before it has been handled.
        self.keys("2")
        self.wait_text("space: toggle compressor")
        self.wait_requests("streamStats", 2)
        # Merged into the running refresh (one more may follow it).
        self.assertLessEqual(len(self.fake.requests("getHeroMetrics")), 2)
        self.keys("q")
        self.assert_restored(0)

    def test_repeated_r_on_the_engines_tab_leaves_one_stream_open(self):
        # The service opens streams slowly: the keys come faster.
        self.start_fake({"methods": {"streamStats": {"delay_ms": 300}}})
        self.start()
        self.wait_text("dev@example.com")
        self.keys("2")
        self.wait_text("space: toggle compressor")
        self.keys(*(["r"] * 20))
        self.keys("?")
        self.wait_text("climb back to the tab nav")
        # Every stream asked for is answered; all but one are cancelled.
        deadline = time.monotonic() + 30
        while True:
            open_now = self.open_streams()
            if open_now is not None and len(open_now) == 1:
                break
            self.assertLess(time.monotonic(), deadline,
                            f"open streams: {open_now}; "
                            f"{len(self.fake.requests('streamStats'))} streamStats, "
                            f"{len(self.fake.requests('cancelStream'))} cancelStream")
            time.sleep(0.05)
        self.keys("Escape")
        self.wait_gone("climb back to the tab nav")
        self.keys("q")
        self.assert_restored(0)

    def test_help_fits_the_smallest_terminal_and_the_footer_names_the_tabs(self):
        self.start_fake()
        self.tmux("resize-window", "-t", "t", "-x", "100", "-y", "30")
        self.start()
        screen = self.wait_text("1-3: jump")
        self.assertNotIn("1-5", screen)
        self.keys("?")
        screen = self.wait_text("esc — dismiss modal")
        for text in ("x — dismiss active banner", "Settings tab", "tab — next button (within stack)", "Modals",
                     "[esc] close"):
            self.assertIn(text, screen)
        rows = screen.split("\n")
        hint = next(i for i, r in enumerate(rows) if "[esc] close" in r)
        self.assertTrue(any("╰" in r for r in rows[hint:]), "the box's bottom border shows")
        self.keys("Escape")
        self.wait_gone("esc — dismiss modal")
        self.keys("q")
        self.assert_restored(0)

    def test_r_restarts_through_launchctl_then_handshakes(self):
        # No service at start: the handshake fails and the banner offers "r".
        log = os.path.join(self.tmp, "launchctl.log")
        with open(os.path.join(self.bin, "launchctl"), "w") as f:
            f.write("#!/bin/sh\n"
                    f"echo \"$*\" >> '{log}'\n"
                    "if [ \"$1\" = kickstart ]; then\n"
                    f"  exec {sys.executable} '{FAKE}' --config-dir '{self.config}' >/dev/null 2>&1\n"
                    "fi\n"
                    "exit 0\n")
        os.chmod(os.path.join(self.bin, "launchctl"), 0o755)
        self.start()
        self.wait_text("Connection lost")
        # The dispatcher redials with a back-off, so a handshake right after
        # the restart may still find no connection: press r until it holds.
        deadline = time.monotonic() + 60
        while "Connection lost" in self.screen():
            self.assertLess(time.monotonic(), deadline, self.screen() + self.logs(log))
            self.keys("r")
            for _ in range(60):
                if "Connection lost" not in self.screen():
                    break
                time.sleep(0.1)
        self.wait_text("dev@example.com")
        with open(log) as f:
            calls = f.read().split("\n")
        uid = os.getuid()
        self.assertEqual(calls[:4], [f"bootout gui/{uid}/ai.brinwex.daemon",
                                     f"bootstrap gui/{uid} {self.home}/Library/LaunchAgents/ai.brinwex.daemon.plist",
                                     f"enable gui/{uid}/ai.brinwex.daemon",
                                     f"kickstart -k gui/{uid}/ai.brinwex.daemon"])
        self.keys("q")
        self.assert_restored(0)

    def write_launchctl(self, log, delay=None, starts=True):
        """A fake launchctl that logs its arguments; "kickstart" starts the
        fake service (unless not starts), after delay seconds when given (as
        launchd may)."""
        wait = f"  sleep {delay}\n" if delay else ""
        kickstart = ("if [ \"$1\" = kickstart ]; then\n"
                     f"{wait}"
                     f"  exec {sys.executable} '{FAKE}' --config-dir '{self.config}' >/dev/null 2>&1\n"
                     "fi\n") if starts else ""
        with open(os.path.join(self.bin, "launchctl"), "w") as f:
            f.write("#!/bin/sh\n"
                    f"echo \"$*\" >> '{log}'\n"
                    f"{kickstart}"
                    "exit 0\n")
        os.chmod(os.path.join(self.bin, "launchctl"), 0o755)

    def first_request_of_each_connection(self, fake):
        first = {}
        for f in fake.frames("in"):
            frame = f.get("frame") or {}
            first.setdefault(f.get("conn"), frame.get("method"))
        return first

    def test_one_r_recovers_a_service_that_starts_listening_late(self):
        log = os.path.join(self.tmp, "launchctl.log")
        self.write_launchctl(log, delay=1.2)
        self.start()
        self.wait_text("Connection lost")
        before = self.tab_line()
        # Three quick presses run one restart; its spinner shows meanwhile.
        self.keys("r")
        self.keys("r")
        self.keys("r")
        self.wait_for(lambda s: self.tab_line() != before, "the pending spinner", timeout=30)
        self.wait_text("dev@example.com")
        self.wait_gone("Connection lost")
        with open(log) as f:
            calls = [c for c in f.read().split("\n") if c]
        uid = os.getuid()
        self.assertEqual(calls, [f"bootout gui/{uid}/ai.brinwex.daemon",
                                 f"bootstrap gui/{uid} {self.home}/Library/LaunchAgents/ai.brinwex.daemon.plist",
                                 f"enable gui/{uid}/ai.brinwex.daemon",
                                 f"kickstart -k gui/{uid}/ai.brinwex.daemon"], self.logs(log))
        # The service started by launchctl records its frames where ours would.
        fake = FakeDaemon(self.config)
        self.assertEqual(set(self.first_request_of_each_connection(fake).values()), {"handshake"})
        self.assertEqual(fake.violations(), [])
        self.keys("q")
        self.assert_restored(0)

    def test_a_service_started_after_the_dashboard_is_picked_up(self):
        self.start()
        self.wait_text("Connection lost")
        # Visiting the tabs while nothing answers requests nothing later.
        for k in ("2", "3", "1"):
            self.keys(k)
        self.keys("x")
        self.wait_gone("Connection lost")
        self.start_fake()
        # The dispatcher redials; the dashboard handshakes on the new
        # connection and fills in.
        self.wait_text("dev@example.com")
        first = self.first_request_of_each_connection(self.fake)
        self.assertEqual(set(first.values()), {"handshake"}, self.fake.frames("in")[:5])
        # Pushed events reach the screen: the event pump runs.
        self.fake.push("BackendStatusChanged", {"status": "degraded"})
        self.wait_text("Backend connectivity issues")
        # And the next status clears it again.
        self.fake.push("BackendStatusChanged", {"status": "connected"})
        self.wait_gone("Backend connectivity issues")
        self.assertEqual(self.fake.violations(), [])
        self.keys("q")
        self.assert_restored(0)


    def paste_file(self, name, data, bracketed):
        """Pastes data as tmux does; bracketed: with the paste markers when
        the program asked for them."""
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        self.tmux("load-buffer", "-b", name, path)
        self.tmux("paste-buffer", "-d", "-b", name, "-t", "t", *(["-p"] if bracketed else []))

    def test_a_run_of_esc_bytes_leaves_the_dashboard_running(self):
        self.start_fake()
        self.start()
        self.wait_text("dev@example.com")
        # 100,000 ESC bytes as typed (no paste markers): decoded as keys
        # that do nothing, without a crash.
        self.paste_file("escapes", b"\x1b" * 100000, bracketed=False)
        # The keys after them still work. The dashboard may still be
        # decoding the run when the first key comes, and read it together
        # with the last ESC bytes, which make it alt+2 (an ESC before a key
        # is alt held); the second is a plain 2 whatever the timing.
        self.keys("2")
        self.keys("2")
        self.wait_text("space: toggle compressor")
        self.keys("1")
        self.wait_text("dev@example.com")
        self.keys("q")
        self.assert_restored(0)

    def test_a_flood_of_random_keys_leaves_a_few_requests_out_and_q_still_acts(self):
        # The service answers every request the keys ask for slowly, so the
        # keys come far faster than its answers.
        delay = 2.0
        slow = {"delay_ms": int(delay * 1000)}
        self.start_fake({"methods": {m: slow for m in (
            "refreshAccount", "streamStats", "cancelStream", "getHeroMetrics", "getStats", "getLastForwardedAt",
            "getWeeklyUsage", "setToggle", "requestSignedLink", "switchOrg")}})
        # What a link or a restart would run does nothing here.
        for tool in ("open", "launchctl"):
            with open(os.path.join(self.bin, tool), "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(os.path.join(self.bin, tool), 0o755)
        self.start()
        self.wait_text("dev@example.com")
        before = len(self.fake.frames("in"))
        # A megabyte of random bytes as typed, without "q" and ctrl+c.
        rng = random.Random(40)
        data = bytes(b for b in rng.randbytes(1 << 20) if b not in (ord("q"), 0x03))
        started = time.monotonic()
        self.paste_file("flood", data, bracketed=False)
        self.keys("q")
        self.wait_text("EXIT=0", timeout=180)
        elapsed = time.monotonic() - started
        self.assert_restored(0)
        # Each round trip of the service sees a few requests at most: one of
        # each kind the keys ask for (the Dashboard's five, the account, the
        # stream and its cancel, a switch, two links, an organisation).
        sent = len(self.fake.frames("in")) - before
        self.assertLessEqual(sent, 20 * (elapsed / delay + 2), f"{sent} requests in {elapsed:.1f} s")

    def test_a_paste_runs_no_command_and_bracketed_paste_is_undone(self):
        self.start_fake()
        self.start()
        self.wait_text("dev@example.com")
        self.keys("2")
        self.wait_text("space: toggle compressor")
        # 50 KB of words (spaces toggle and "a" switches agents when typed),
        # and a run of ESC bytes, pasted: one paste each, both ignored.
        words = b"a quick brown fox jumps over the lazy dog as it should "
        self.paste_file("words", words * (50000 // len(words)), bracketed=True)
        self.paste_file("escapes", b"\x1b" * 100000, bracketed=True)
        # Keys typed after the pastes are handled after them.
        self.keys("Tab")
        self.wait_text("Switch org")
        self.keys("q")
        self.assert_restored(0)
        self.assertEqual(self.fake.requests("setToggle"), [])
        # Bracketed paste is off again: a paste into the shell has no markers.
        out = os.path.join(self.tmp, "cat.txt")
        self.literal(f"cat > {out}")
        self.keys("Enter")
        self.paste_file("after", b"plain", bracketed=True)
        self.keys("Enter", "C-d")

        def pasted(_):
            try:
                with open(out, "rb") as f:
                    return f.read() == b"plain\n"
            except OSError:
                return False
        self.wait_for(pasted, "the paste reaching cat without markers")

if __name__ == "__main__":
    unittest.main()
