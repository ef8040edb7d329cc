"""The dashboard's link to the service, as the user sees it in a real
terminal (tmux): a service that answers its handshake late, one paused
while the dashboard starts or later, one that takes the connection and
drops it (before or after the handshake), one killed with SIGKILL, one that
refuses the handshake (dismissed with "x", or pushing an event before it
accepts), one that pushes its state before it answers the handshake, one
slow to answer a request, one wedged while "r" restarts it, and "r" where
launchctl does not exist. Same set-up as
test_dashboard_tmux (a temporary HOME and configuration directory, the fake
service)."""

import json
import os
import signal
import time
import unittest

import test_dashboard_tmux as dash


class ConnectionInTmux(dash.DashboardInTmux):
    def tui_log(self):
        try:
            with open(os.path.join(self.config, "brinwex-tui.log")) as f:
                return [json.loads(line) for line in f if line.strip().startswith("{")]
        except OSError:
            return []

    def log_lines(self, message):
        return [r for r in self.tui_log() if r.get("msg") == message]

    def first_frame_times(self, frames=None):
        """When each connection's first request arrived, by connection."""
        first = {}
        for f in self.fake.frames("in") if frames is None else frames:
            first.setdefault(f.get("conn"), f.get("time"))
        return first

    def dashboard_status_live(self):
        """Whether the Dashboard's status line reads "live" (a line of its own)."""
        return any(line.strip() == "live" for line in self.screen().split("\n"))

    def test_a_handshake_answered_late_connects_without_a_key(self):
        # Every handshake is answered after 3 s, later than the first try
        # waits.
        self.start_fake({"methods": {"handshake": {"delay_ms": 3000}}})
        self.start()
        self.wait_text("dev@example.com", timeout=30)
        self.wait_gone("Connection lost")
        # One handshake at a time: no storm of them while each waits.
        self.assertLessEqual(len(self.fake.requests("handshake")), 4)
        self.assertEqual(self.fake.violations(), [])
        self.keys("q")
        self.assert_restored(0)

    def test_a_service_paused_for_ten_seconds_is_picked_up_once_continued(self):
        self.start_fake()
        pid = self.fake.proc.pid
        os.kill(pid, signal.SIGSTOP)
        try:
            self.start()
            # The kernel takes the connection; the handshake is not answered.
            self.wait_text("Connection lost", timeout=30)
            paused_until = time.monotonic() + 10
            while time.monotonic() < paused_until:
                self.assertNotIn("dev@example.com", self.screen())
                time.sleep(0.5)
        finally:
            os.kill(pid, signal.SIGCONT)
        self.wait_text("dev@example.com", timeout=30)
        self.wait_gone("Connection lost")
        self.keys("q")
        self.assert_restored(0)

    def test_a_service_that_accepts_and_drops_is_dialled_ever_more_slowly(self):
        self.start_fake({"methods": {"handshake": {"disconnect": True}}})
        self.start()
        self.wait_text("Connection lost")
        deadline = time.monotonic() + 60
        while len(self.first_frame_times()) < 6:
            self.assertLess(time.monotonic(), deadline, self.screen())
            time.sleep(0.1)
        frames = self.fake.frames("in")
        times = self.first_frame_times(frames)
        first, sixth = sorted(times)[0], sorted(times)[5]
        # The redials wait 200 ms, 400 ms, 800 ms, 1.6 s and 3.2 s between
        # these six connections; a tight loop makes them within milliseconds.
        span = times[sixth] - times[first]
        self.assertGreaterEqual(span, 4.0, times)
        # One connection, one handshake.
        handshakes = [f for f in frames if (f.get("frame") or {}).get("method") == "handshake"]
        self.assertEqual(len(handshakes), len(times))
        self.assertIn("Connection lost", self.screen())
        # Its lines are few: at most one of each kind a second after the first.
        for message in ("tui.ipc_connection_lost", "tui.ipc_reconnected"):
            self.assertLessEqual(len(self.log_lines(message)), span + 3, message)
        self.keys("q")
        self.assert_restored(0)

    def test_a_killed_service_shows_on_every_tab_until_it_is_back(self):
        self.start_fake()
        self.start()
        self.wait_text("dev@example.com")
        self.wait_for(lambda s: self.dashboard_status_live(), "the status line reads live")
        self.fake.kill()
        self.wait_text("Connection lost", timeout=30)
        self.assertFalse(self.dashboard_status_live(), self.screen())
        # The other tabs show it too.
        for key, tab_text in (("2", "space: toggle compressor"), ("3", "Switch org")):
            self.keys(key)
            self.wait_for(lambda s: tab_text in s and "Connection lost" in s, f"tab {key} with the banner")
        self.keys("1")
        self.wait_gone("Switch org")
        self.assertIn("Connection lost", self.screen())
        self.assertFalse(self.dashboard_status_live(), self.screen())
        # The service comes back: the next accepted handshake clears it all.
        self.start_fake()
        self.wait_gone("Connection lost")
        self.wait_for(lambda s: self.dashboard_status_live(), "the status line reads live")
        self.keys("q")
        self.assert_restored(0)

    def test_a_refusing_service_keeps_the_mismatch_banner_and_r_asks_again(self):
        # Every handshake is refused, and each refusal is followed by a
        # pushed "backend offline", which no dashboard should take before a
        # handshake is accepted.
        self.start_fake({"methods": {"handshake": {
            "result": {"daemon": "brinwexd", "protocol": 2},
            "events": [{"event": "BackendStatusChanged", "params": {"status": "offline"}}]}}})
        self.start()
        self.wait_text("version mismatch")
        for count in (2, 3):
            self.keys("r")
            self.wait_requests("handshake", count)
        # The refusal is asked again on its own, no sooner than a second
        # later; by then the last refusal and its event have come.
        self.wait_requests("handshake", 4)
        screen = self.screen()
        self.assertIn("version mismatch", screen)
        self.assertNotIn("Backend offline", screen)
        self.assertEqual(self.fake.violations(), [])
        self.keys("q")
        self.assert_restored(0)

    def test_r_without_launchctl_says_the_restart_failed(self):
        # No launchctl on PATH (as on Linux) and no service.
        self.start()
        self.wait_text("Connection lost")
        before = self.tab_line()
        self.keys("r")
        screen = self.wait_text("Couldn't restart brinwexd", timeout=30)
        self.assertIn("launchctl", screen)
        # The spinner has stopped with it, while the toast still shows.
        self.wait_for(lambda s: "Couldn't restart brinwexd" in s and self.tab_line() == before, "the spinner stopped")
        self.assertIn("Connection lost", self.screen())
        self.keys("q")
        self.assert_restored(0)

    def log_size(self):
        try:
            return os.path.getsize(os.path.join(self.config, "brinwex-tui.log"))
        except OSError:
            return 0

    def watch(self, seconds, absent):
        """Checks for that long that the screen never shows absent."""
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            screen = self.screen()
            self.assertNotIn(absent, screen, screen)
            time.sleep(0.2)

    def test_a_slow_request_on_a_healthy_service_raises_no_alarm(self):
        # The weekly usage is answered after 8 s, past its 5 s deadline;
        # everything else at once.
        self.start_fake({"methods": {"getWeeklyUsage": {"delay_ms": 8000}}})
        self.start()
        self.wait_text("dev@example.com")
        # The slow answer is followed by one ping, which the service answers.
        self.wait_requests("ping", 1, timeout=60)
        # Through the next 15 s refresh and its slow answer: no banner, and
        # no new handshake, stream or batch beyond the refresh's own.
        self.watch(20, "Connection lost")
        self.assertEqual(len(self.fake.requests("handshake")), 1)
        self.assertEqual(len(self.fake.requests("streamStats")), 1)
        self.assertLessEqual(len(self.fake.requests("getHeroMetrics")), 3)
        self.assertEqual(self.fake.violations(), [])
        self.keys("q")
        self.assert_restored(0)

    def test_a_service_paused_on_the_settings_tab_is_noticed(self):
        self.start_fake()
        self.start()
        self.wait_text("dev@example.com")
        self.keys("3")
        self.wait_text("Switch org")
        pid = self.fake.proc.pid
        os.kill(pid, signal.SIGSTOP)
        try:
            # Nothing on this tab asks the service anything; its silence is
            # noticed all the same.
            self.wait_text("Connection lost", timeout=60)
        finally:
            os.kill(pid, signal.SIGCONT)
        self.wait_gone("Connection lost")
        # It was a ping that asked, on the paused connection.
        self.assertGreaterEqual(len(self.fake.requests("ping")), 1)
        self.keys("q")
        self.assert_restored(0)

    def test_a_service_that_drops_each_connection_after_its_handshake_is_dialled_ever_more_slowly(self):
        # Each connection gets its handshake answered, then a frame that is
        # not an object, which ends it.
        self.start_fake({"timeline": [{"at_ms": 300, "raw": "[1]"}]})
        start = time.monotonic()
        self.start()
        self.wait_requests("handshake", 3, timeout=60)
        # Give it 15 s: the waits before the redials grow (0.2, 0.4, 0.8,
        # 1.6, 3.2, 5 s) as after failed dials; a tight loop makes dozens.
        time.sleep(max(0.0, 15 - (time.monotonic() - start)))
        connections = self.first_frame_times()
        self.assertLessEqual(len(connections), 12, connections)
        # One handshake per connection, each at once after its connection.
        self.assertLessEqual(len(self.fake.requests("handshake")), len(connections) + 1)
        # The log stays small (well under 50 KB a minute).
        self.assertLess(self.log_size(), 20000, self.logs())
        self.keys("q")
        self.assert_restored(0)

    def test_state_pushed_before_the_handshake_reply_shows_once_it_is_accepted(self):
        # The handshake is answered after 1.5 s; 0.2 s into the connection
        # the service says its backend is offline. That is true until it
        # says otherwise: the dashboard shows it once it takes events.
        self.start_fake({"methods": {"handshake": {"delay_ms": 1500}},
                         "timeline": [{"at_ms": 200, "event": "BackendStatusChanged",
                                       "params": {"status": "offline"}}]})
        self.start()
        self.wait_text("dev@example.com", timeout=60)
        self.wait_text("Backend offline")
        self.keys("q")
        self.assert_restored(0)

    def test_state_pushed_after_a_refusal_shows_once_a_handshake_is_accepted(self):
        # The first handshake is refused and followed by "backend offline";
        # the next is accepted: nothing shows while refused, the offline
        # status once accepted.
        self.start_fake({"methods": {"handshake": [
            {"once": True, "result": {"daemon": "brinwexd", "protocol": 2},
             "events": [{"event": "BackendStatusChanged", "params": {"status": "offline"}}]},
            {}]}})
        self.start()
        self.wait_text("version mismatch")
        self.assertNotIn("Backend offline", self.screen())
        self.wait_text("dev@example.com", timeout=60)
        self.wait_text("Backend offline")
        # And what the service says after it is applied too.
        self.fake.push("BackendStatusChanged", {"status": "connected"})
        self.wait_gone("Backend offline")
        self.keys("q")
        self.assert_restored(0)

    def test_a_restart_while_a_handshake_waits_on_a_wedged_service_keeps_the_link_it_makes(self):
        # The first two handshakes are never answered; the third, the one
        # that ends the restart, is. The restart's launchctl does nothing,
        # so the wedged connection stays open.
        self.write_launchctl(os.path.join(self.tmp, "launchctl.log"), starts=False)
        self.start_fake({"methods": {"handshake": [{"once": True, "no_reply": True},
                                                   {"once": True, "no_reply": True}, {}]}})
        self.start()
        self.wait_text("Connection lost")
        # The retry waits on the wedged service when "r" restarts it.
        self.wait_requests("handshake", 2)
        self.keys("r")
        self.wait_text("dev@example.com")
        # Well past the deadline the waiting handshake had: the link the
        # restart made holds, and nothing asks again.
        self.watch(12, "Connection lost")
        self.assertEqual(len(self.fake.requests("handshake")), 3)
        self.assertEqual(len(self.fake.requests("getHeroMetrics")), 1)
        self.keys("q")
        self.assert_restored(0)

    def test_x_dismisses_the_mismatch_banner_while_the_service_refuses_alike(self):
        self.start_fake({"methods": {"handshake": {"result": {"daemon": "brinwexd", "protocol": 2}}}})
        self.start()
        self.wait_text("version mismatch")
        self.keys("x")
        self.wait_gone("version mismatch")
        # Two more refusals come on their own; the banner stays away.
        count = len(self.fake.requests("handshake"))
        self.wait_requests("handshake", count + 2)
        self.watch(1, "version mismatch")
        # The log stays small however long it refuses.
        self.assertLess(self.log_size(), 20000, self.logs())
        self.keys("q")
        self.assert_restored(0)


def own_tests(loader, cls):
    """The tests cls defines itself, not those of the classes it extends."""
    return unittest.TestSuite(cls(n) for n in loader.getTestCaseNames(cls) if n in cls.__dict__)


def load_tests(loader, tests, pattern):
    return own_tests(loader, ConnectionInTmux)


if __name__ == "__main__":
    unittest.main()
