"""brinwex daemon stop end to end: nothing running, leftovers of a dead
service, a live brinwexd that does not answer, force, and the fake service
asked to shut down (with the SIGTERM fallback and the drain time-out)."""
import json
import os
import signal
import sys
import unittest

from daemon_case import SLEEPER, DaemonCase, FakeServiceCase


class StopWithoutServiceTest(DaemonCase):
    def test_nothing_running(self):
        r = self.run_brinwex("daemon", "stop")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, b"brinwex daemon is not running\n", b""))

    def test_leftover_socket_of_a_dead_service_is_removed(self):
        self.dead_socket()
        r = self.run_brinwex("daemon", "stop")
        self.assertEqual((r.status, r.stdout), (0, b"brinwex daemon is not running\n"), r)
        self.assertFalse(os.path.lexists(self.sock))

    def test_a_file_at_the_socket_path_is_never_removed(self):
        with open(self.sock, "w") as f:
            f.write("precious\n")
        r = self.run_brinwex("daemon", "stop")
        self.assertEqual((r.status, r.stdout), (0, b"brinwex daemon is not running\n"), r)
        with open(self.sock) as f:
            self.assertEqual(f.read(), "precious\n")

    def test_dial_fails_while_the_locked_brinwexd_runs(self):
        path = self.add_fake("brinwexd", SLEEPER)
        p = self.spawn([path])
        self.await_script(p)
        self.write_lock(p.pid)
        self.dead_socket()
        r = self.run_brinwex("daemon", "stop")
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.stderr, b"Error: daemon: socket dial failed while daemon process is still running\n"
                                   b"daemon: socket dial failed while daemon process is still running\n")
        self.assertTrue(os.path.exists(self.sock))
        self.assertAlive(p)

    def test_force_kills_a_brinwexd_that_ignores_sigterm(self):
        path = self.add_fake("brinwexd", SLEEPER)
        p = self.spawn([path, "--ignore-term"])
        self.await_script(p)
        self.write_lock(p.pid)
        r = self.run_brinwex("daemon", "stop", "--force", "--wait", "2s")
        self.assertEqual((r.status, r.stdout), (0, f"brinwex daemon force-stopped (pid {p.pid})\n".encode()), r)
        self.assertEqual(p.wait(timeout=60), -signal.SIGKILL)
        self.assertFalse(os.path.exists(self.lock))

    def test_force_with_a_lock_naming_another_program_signals_nothing(self):
        # The lock's process id now belongs to a program that is not brinwexd.
        other = self.spawn([sys.executable, "-c", "import time; time.sleep(60)"])
        self.write_lock(other.pid)
        r = self.run_brinwex("daemon", "stop", "--force")
        self.assertEqual((r.status, r.stdout), (0, b"brinwex daemon is not running (stale lock removed)\n"), r)
        self.assertFalse(os.path.exists(self.lock))
        self.assertAlive(other)

    def test_force_with_a_dead_pid_removes_the_lock(self):
        p = self.spawn(["/bin/true"])
        p.wait()
        self.write_lock(p.pid)
        r = self.run_brinwex("daemon", "stop", "--force")
        self.assertEqual((r.status, r.stdout), (0, b"brinwex daemon is not running (stale lock removed)\n"), r)
        self.assertFalse(os.path.exists(self.lock))


class StopServiceTest(FakeServiceCase):
    def test_stop_with_zero_grace_leaves_the_member_out(self):
        self.serve_directly("serve")
        r = self.run_brinwex("daemon", "stop", "--grace", "0")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.shutdown_requests()[0]["params"], {"reason": "brinwex daemon stop"})

    def test_sigterm_fallback_when_shutdown_is_ignored(self):
        pid = self.serve_directly("ignore-shutdown")
        r = self.run_brinwex("daemon", "stop", "--wait", "200ms")
        self.assertEqual((r.status, r.stdout), (0, f"brinwex daemon stopped after SIGTERM (pid {pid})\n".encode()), r)
        self.wait_gone(pid)

    def test_drain_timeout_then_force(self):
        pid = self.serve_directly("ignore-sigterm")
        r = self.run_brinwex("daemon", "stop", "--wait", "0")
        self.assertEqual(r.status, 3, r)
        text = b"daemon: timed out waiting for daemon to drain"
        self.assertEqual(r.stderr, b"Error: " + text + b"\n" + text + b"\n")
        r = self.run_brinwex("daemon", "stop", "--force", "--wait", "2s")
        self.assertEqual((r.status, r.stdout), (0, f"brinwex daemon force-stopped (pid {pid})\n".encode()), r)
        self.assertFalse(os.path.exists(self.lock))
        self.assertTrue(os.path.exists(self.sock))  # force stop leaves the socket file

    def test_stop_after_the_service_was_killed(self):
        # Killed and not yet reaped: the process id still answers signal 0.
        # Its socket closes only when its last thread has gone, which may
        # be well after the first; until then it accepts connections that
        # nobody answers. The fake keeps it open a second longer, so that
        # taking the end of the process for the end of the socket fails
        # every time, not once under load.
        with open(os.path.join(self.config_dir, "fake_brinwexd.scenario.json"), "w") as f:
            json.dump({"socket_outlives_process_ms": 1000}, f)
        pid = self.serve_directly("serve")
        os.kill(pid, signal.SIGKILL)
        self.wait_gone(pid)
        self.wait_refused()
        self.assertTrue(os.path.exists(self.sock))
        r = self.run_brinwex("daemon", "stop")
        self.assertEqual((r.status, r.stdout), (0, b"brinwex daemon is not running\n"), r)
        self.assertFalse(os.path.exists(self.sock))

    def test_a_misnamed_service_that_ignores_shutdown_is_not_reported_stopped(self):
        pid = self.serve_misnamed("ignore-shutdown")
        r = self.run_brinwex("daemon", "stop", "--wait", "500ms")
        self.assertEqual((r.status, r.stdout.split(b"\n")[0]), (3, b"Usage:"), r)
        why = (f"daemon: timed out waiting for daemon to drain; pid {pid} in {self.lock} does not run brinwexd, "
               f"so it was not sent SIGTERM").encode()
        self.assertEqual(r.stderr, b"Error: " + why + b"\n" + why + b"\n")
        self.assertTrue(self.answers())
        os.kill(pid, 0)  # never signalled

    def test_a_misnamed_service_counts_as_stopped_once_it_has_ended(self):
        pid = self.serve_misnamed("serve")
        r = self.run_brinwex("daemon", "stop")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, f"brinwex daemon stopped (pid {pid})\n".encode(), b""), r)
        self.assertFalse(self.answers())
        self.wait_gone(pid)

    def test_force_never_kills_a_misnamed_process_while_the_socket_answers(self):
        pid = self.serve_misnamed("ignore-sigterm")
        r = self.run_brinwex("daemon", "stop", "--force", "--wait", "1s")
        self.assertEqual(r.status, 1, r)
        self.assertIn(f"daemon: cannot force-stop: pid {pid} in {self.lock} does not run brinwexd, so it was not "
                      f"killed; the socket {self.sock} still answers\n".encode(), r.stderr)
        self.assertTrue(self.answers())
        self.assertTrue(os.path.exists(self.lock))

    def test_service_text_in_a_shutdown_error_is_sanitised(self):
        with open(os.path.join(self.config_dir, "fake_brinwexd.scenario.json"), "w") as f:
            json.dump({"methods": {"shutdown": {"error": {
                "code": "ErrInvalidArgument", "message": "\x1b]0;owned\x07\x1b[2Jno"}}}}, f)
        self.serve_directly("serve")
        r = self.run_brinwex("daemon", "stop")
        self.assertEqual(r.status, 1, r)
        text = "daemon: shutdown call: ErrInvalidArgument: \u241b]0;owned\u2407\u241b[2Jno".encode()
        self.assertEqual(r.stderr, b"Error: " + text + b"\n" + text + b"\n")

    def test_a_full_or_closed_standard_output_does_not_fail_the_stop(self):
        for name in ("full", "closed"):
            with self.subTest(name):
                pid = self.serve_directly("serve")
                with open("/dev/full", "wb") as full:
                    out = full if name == "full" else None
                    status, err = self.run_brinwex_to(out, "daemon", "stop")
                    self.assertEqual((status, err), (0, b""))
                    self.wait_gone(pid)
                    self.assertFalse(self.answers())
                    status, err = self.run_brinwex_to(out, "daemon", "stop")  # nothing running
                    self.assertEqual((status, err), (0, b""))
                self.assertNotIn(b"brinwex daemon", self.read_log())


if __name__ == "__main__":
    unittest.main()
