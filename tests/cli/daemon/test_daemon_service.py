"""brinwex daemon start, status and stop end to end with the fake service
installed on PATH as brinwexd: detached and foreground starts, a second
start, a service that never gets ready, another instance holding the lock."""
import os
import subprocess
import time
import unittest

from daemon_case import FakeServiceCase


class WithFakeServiceTest(FakeServiceCase):
    def test_start_status_start_again_stop(self):
        r, pid = self.start()
        self.assertEqual((r.status, r.stderr), (0, b""), r)
        self.assertGreater(pid, 0)
        self.assertEqual(r.stdout, f"brinwex daemon started (pid {pid}, socket {self.sock})\n".encode())
        self.assertEqual(os.getsid(pid), pid)  # detached: a session of its own

        r = self.run_brinwex("daemon", "status")
        self.assertEqual(r.status, 0, r)

        r, _ = self.start()
        self.assertEqual((r.status, r.stdout), (0, f"brinwex daemon already running (pid {pid}, socket {self.sock})\n".encode()), r)

        r = self.run_brinwex("daemon", "stop", "--grace", "1.5s")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, f"brinwex daemon stopped (pid {pid})\n".encode(), b""), r)
        self.assertEqual(self.shutdown_requests(), [{"id": 1, "method": "shutdown",
                                                     "params": {"reason": "brinwex daemon stop", "grace_seconds": 1}}])
        self.wait_gone(pid)
        r = self.run_brinwex("daemon", "stop")
        self.assertEqual((r.status, r.stdout), (0, b"brinwex daemon is not running\n"), r)

    def test_foreground_returns_when_the_service_exits(self):
        e = dict(self.env)
        p = subprocess.Popen([os.environ["BRINWEX_BIN"], "daemon", "start", "--foreground", "--log-level=debug"],
                             env=e, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        deadline = time.time() + 60
        while not os.path.exists(self.sock) and time.time() < deadline:
            time.sleep(0.02)
        self.assertTrue(os.path.exists(self.sock))
        pid = self.lock_pid()
        self.started.append(pid)
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            self.assertTrue(f.read().endswith(b"\0--log-level=debug\0"))
        self.assertIsNone(p.poll())  # attached: brinwex waits for it
        r = self.run_brinwex("daemon", "stop")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(p.wait(timeout=60), 0)

    def test_never_ready_is_a_silent_exit_3(self):
        r, _ = self.start("--wait", "300ms", mode="never-ready")
        self.assertEqual(r.status, 3, r)
        self.assertEqual(r.stderr, b"Error: daemon: timed out waiting for daemon to become ready\n")
        pid = self.await_lock_pid()
        self.assertGreater(pid, 0)
        os.kill(pid, 0)  # still running

    def test_a_full_or_closed_standard_output_does_not_fail_the_start(self):
        for name in ("full", "closed"):
            with self.subTest(name):
                with open("/dev/full", "wb") as full:
                    out = full if name == "full" else None
                    status, err = self.run_brinwex_to(out, "daemon", "start")
                    self.assertEqual((status, err), (0, b""))
                    pid = self.lock_pid()
                    self.started.append(pid)
                    self.assertTrue(self.answers())
                    status, err = self.run_brinwex_to(out, "daemon", "start")  # already running
                    self.assertEqual((status, err), (0, b""))
                self.assertNotIn(b"brinwex daemon", self.read_log())
                r = self.run_brinwex("daemon", "stop")
                self.assertEqual(r.status, 0, r)
                self.wait_gone(pid)

    def test_another_live_instance_holds_the_lock(self):
        holder = self.spawn([self.program, "--mode", "never-ready"])
        deadline = time.time() + 60
        while self.lock_pid() == 0 and time.time() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.lock_pid(), holder.pid)
        r = self.run_brinwex("daemon", "start")
        self.assertEqual(r.status, 2, r)
        # Only the library's line: main is silent for this one.
        self.assertEqual(r.stderr, b"Error: daemon: another brinwexd is running\n")
        self.assertAlive(holder)


if __name__ == "__main__":
    unittest.main()
