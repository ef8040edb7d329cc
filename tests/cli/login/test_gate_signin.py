"""The sign-in gate's Enter on a terminal: a signed-out `brinwex` signs in
through the browser (a fake `open` plays the sign-in page against the fake
backend) and then opens the dashboard."""
import os
import pty
import select
import signal
import time
import unittest

from brinwex_e2e import BIN
from fakedaemon import FakeDaemon
from login_case import LoginCase


class GateSignInTest(LoginCase):
    def test_enter_signs_in_through_the_browser_then_opens_the_dashboard(self):
        self.env["BRINWEX_LOGIN_BROWSER"] = "Firefox"
        self.add_fake_open()
        with FakeDaemon(self.config_dir):
            pid, fd = pty.fork()
            if pid == 0:
                try:
                    os.execve(BIN, [BIN], dict(self.env, NO_COLOR="1", COLUMNS="100"))
                finally:
                    os._exit(127)
            out = b""

            def read_until(marker, timeout=120):
                nonlocal out
                deadline = time.time() + timeout
                while marker not in out:
                    self.assertLess(time.time(), deadline, f"no {marker!r} in {out[-2000:]!r}")
                    r, _, _ = select.select([fd], [], [], 0.1)
                    if r:
                        try:
                            chunk = os.read(fd, 65536)
                        except OSError:
                            break
                        if not chunk:
                            break
                        out += chunk

            try:
                read_until(b"q = quit")
                os.write(fd, b"\r")
                read_until(b"Signed in as dev@example.com")
                read_until(b"\x1b[?1049h")  # the dashboard takes the alternate screen
                read_until(b"Terminal too small")  # and draws its first frame (a pty is 80x24)
            finally:
                os.kill(pid, signal.SIGTERM)
                _, status = os.waitpid(pid, 0)
                try:
                    while os.read(fd, 65536):
                        pass
                except OSError:
                    pass
                os.close(fd)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, out[-2000:])
        self.assertEqual(self.auth()["loopback_state"]["last_login_method"], "loopback")
        self.assertEqual(self.open_calls()[0][:2], ["-a", "Firefox"])
        self.assert_no_secret(out, self.log_text())


if __name__ == "__main__":
    unittest.main()
