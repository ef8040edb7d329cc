"""A slow but living service, as the user sees it in a real terminal (tmux):
every request answered after 2.5-4.5 s, or after 2.5-7 s while the service
pushes an event every 2 s, on one connection that never breaks. Once its
first handshake is accepted, the dashboard must never call it lost: no
"Connection lost" banner (whose "r" would restart a healthy service) and
no "connection lost" on the status line, for a minute and a half. Same
set-up as test_dashboard_tmux; each test runs 90 s, so they live apart from
the other connection tests and run beside them."""

import time
import unittest

from fakedaemon import METHODS
import test_connection_tmux as conn


def slow(low_ms, high_ms, **more):
    """A scenario whose every method is answered after low-high ms, and whose
    statistics stream pushes only its first tick."""
    scenario = {"methods": {m: {"delay_ms": [low_ms, high_ms]} for m in METHODS},
                "stream_interval_ms": 3600 * 1000}
    scenario.update(more)
    return scenario


class SlowServiceInTmux(conn.ConnectionInTmux):
    def accepted(self):
        """Waits for the first accepted handshake: the data it asks for
        reaches the service, and no banner says the link is lost. (The
        account may come much later: a request past its deadline is not
        asked again until the Settings tab or a new handshake asks.)"""
        self.wait_requests("getHeroMetrics", 1, timeout=120)
        self.wait_gone("Connection lost")

    def never_lost(self, seconds):
        """Watches the screen for that long: the link is never shown lost."""
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            screen = self.screen()
            for text in ("Connection lost", "connection lost"):
                self.assertNotIn(text, screen, f"{text!r} shown\n{screen}\n{self.logs()}")
            time.sleep(0.2)

    def run_never_lost(self, scenario):
        """The dashboard on a service of scenario: once a handshake is
        accepted, 90 s in which it is never shown lost."""
        self.start_fake(scenario)
        self.start()
        # The first handshakes may time out (the first waits 2 s).
        self.accepted()
        self.never_lost(90)
        self.assertEqual(self.fake.violations(), [])
        self.keys("q")
        self.assert_restored(0)

    def test_a_service_answering_everything_within_the_request_deadline_is_never_lost(self):
        self.run_never_lost(slow(2500, 4500))

    def test_a_service_answering_late_while_it_pushes_events_is_never_lost(self):
        self.run_never_lost(slow(2500, 7000, timeline=[
            {"at_ms": 0, "every_ms": 2000, "event": "StatsTick",
             "params": {"window": "today", "snap": {}, "asOf": "{{now}}"}}]))


def load_tests(loader, tests, pattern):
    return conn.own_tests(loader, SlowServiceInTmux)


if __name__ == "__main__":
    unittest.main()
