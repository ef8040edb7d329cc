"""`brinwex` without a subcommand, as a user starts it: the sign-in gate on a
pipe and on a terminal, the dashboard in a real terminal (tmux) against the
fake service, the service autostart through a fake launchctl, quitting by
signal, and a forced crash that must leave the terminal usable."""

import fcntl
import json
import os
import pty
import re
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest

from brinwex_e2e import BIN, FAKES_DIR, BrinwexTestCase
from fakedaemon import FakeDaemon
from tmux_terminal import DashboardTerminal

FAKE = os.path.join(FAKES_DIR, "fake_brinwexd")

PIPE_GATE = (b"brinwex: not signed in.\n"
             b"Activate your account at https://brinwex.dev/signup\n"
             b"Then paste the wizard command, or run `brinwex login` to sign in.\n")


class SignInGate(BrinwexTestCase):
    def test_on_a_pipe_three_lines_and_no_input_read(self):
        for auth in (None, b""):  # no file, and an empty one
            with self.subTest(auth=auth):
                os.makedirs(self.config_dir, exist_ok=True)
                path = os.path.join(self.config_dir, "auth.json")
                if auth is None:
                    if os.path.exists(path):
                        os.remove(path)
                else:
                    with open(path, "wb") as f:
                        f.write(auth)
                r, w = os.pipe()
                os.write(w, b"o\n")
                os.close(w)
                p = subprocess.run([BIN], stdin=r, capture_output=True, env=self.env, timeout=120)
                left = os.read(r, 10)
                os.close(r)
                self.assertEqual(p.returncode, 0, p)
                self.assertEqual(p.stdout, PIPE_GATE)
                self.assertEqual(left, b"o\n", "the gate reads nothing when it is not on a terminal")
                self.assertFalse(os.path.exists(os.path.join(self.config_dir, "config.toml")))

    def test_answers_on_a_terminal(self):
        skip = b"brinwex: sign-in skipped. Run `brinwex login` when you're ready."
        off = b"brinwex: onboarding stopped with proxy disabled. Re-enable anytime with `brinwex on`."
        cases = [
            (b"s\n", 0, skip),
            (b"  Skip it\n", 0, skip),
            (b"q\n", 0, None),
            (b"Quit\n", 0, None),
            (b"\x04", 0, None),  # end of input with nothing typed
            (b"o\n", 0, off),
        ]
        for typed, status, line in cases:
            with self.subTest(typed=typed):
                shutil.rmtree(self.config_dir, ignore_errors=True)
                res = self.run_brinwex_pty(input_bytes=typed, env={"COLUMNS": "100", "NO_COLOR": "1"})
                self.assertEqual(res.status, status, res)
                self.assertIn(b"Guided onboarding walkthrough", res.stdout)
                self.assertIn(b"[1/5] Daemon health check: starting in background", res.stdout)
                if line is None:
                    self.assertNotIn(skip, res.stdout)
                    self.assertNotIn(off, res.stdout)
                else:
                    self.assertIn(line, res.stdout)
                config = os.path.join(self.config_dir, "config.toml")
                if line == off:
                    with open(config) as f:
                        self.assertRegex(f.read(), r"compressor\s*=\s*false")
                else:
                    self.assertFalse(os.path.exists(config))


class NonBlockingOutput(BrinwexTestCase):
    """A parent that shares its output (a Node.js tool, for one) may leave it
    non-blocking: the dashboard must still draw whole frames."""

    def test_frames_larger_than_the_pipe_reach_a_non_blocking_pipe(self):
        os.makedirs(self.config_dir, exist_ok=True)
        with open(os.path.join(self.config_dir, "auth.json"), "w") as f:
            json.dump({"email": "dev@example.com"}, f)
        with open(os.path.join(self.config_dir, "welcome_seen_v2"), "w") as f:
            f.write("seen\n")
        fake = FakeDaemon(self.config_dir)
        fake.start()
        self.addCleanup(fake.stop)
        # Keys from a terminal of 120 x 40, which also gives the frame its
        # size; frames to the smallest pipe there is, left non-blocking.
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
        out_r, out_w = os.pipe()
        fcntl.fcntl(out_w, fcntl.F_SETPIPE_SZ, 4096)
        fcntl.fcntl(out_w, fcntl.F_SETFL, fcntl.fcntl(out_w, fcntl.F_GETFL) | os.O_NONBLOCK)
        filler = b"f" * 4096
        os.write(out_w, filler)
        p = subprocess.Popen([BIN], stdin=slave, stdout=out_w, stderr=subprocess.PIPE, env=self.env)
        os.close(out_w)
        os.close(slave)
        got = b""
        try:
            # The pipe is full before the dashboard starts: nothing is read
            # until it has started, so its first frame finds no room.
            log = os.path.join(self.config_dir, "brinwex-tui.log")
            deadline = time.monotonic() + 120
            while p.poll() is None and time.monotonic() < deadline:
                try:
                    with open(log, "rb") as f:
                        if b"tui.start" in f.read():
                            break
                except OSError:
                    pass
                time.sleep(0.01)
            # Then in small bites, so the writer finds the pipe full again and again.
            while b"dev@example.com" not in got:
                chunk = os.read(out_r, 512)
                if not chunk:
                    break
                got += chunk
            if b"dev@example.com" not in got:
                p.wait(timeout=120)
                self.fail(f"no dashboard; status {p.returncode}, stderr {p.stderr.read()!r}")
            self.assertGreater(len(got), 4096)
            os.write(master, b"q")
            while os.read(out_r, 65536):
                pass
            self.assertEqual(p.wait(timeout=120), 0)
            self.assertEqual(p.stderr.read(), b"")
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            os.close(out_r)
            os.close(master)
            p.stderr.close()


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
class DashboardWithoutATerminal(BrinwexTestCase):
    """The dashboard on pipes and files: it ends when its input ends, and
    the interrupt and terminate signals quit it through its normal path."""

    def setUp(self):
        super().setUp()
        os.makedirs(self.config_dir)
        with open(os.path.join(self.config_dir, "auth.json"), "w") as f:
            json.dump({"email": "dev@example.com"}, f)
        with open(os.path.join(self.config_dir, "welcome_seen_v2"), "w") as f:
            f.write("seen\n")
        self.fake = FakeDaemon(self.config_dir)
        self.fake.start()
        self.addCleanup(self.fake.stop)

    def log(self):
        try:
            with open(os.path.join(self.config_dir, "brinwex-tui.log")) as f:
                return f.read()
        except OSError:
            return ""

    def test_end_of_input_ends_the_dashboard(self):
        out = os.path.join(self.root, "out.txt")
        with open(os.devnull, "rb") as stdin, open(out, "wb") as stdout:
            p = subprocess.run([BIN], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, env=self.env,
                               timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr.decode() + self.log()[-2000:])
        self.assertIn("tui.start", self.log())

    def test_terminate_and_interrupt_quit_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig):
                before = len(self.fake.requests("handshake"))
                p = subprocess.Popen([BIN], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=self.env)
                try:
                    # The handshake follows the program's set-up, signals included.
                    deadline = time.monotonic() + 60
                    while len(self.fake.requests("handshake")) == before and time.monotonic() < deadline:
                        time.sleep(0.02)
                    self.assertGreater(len(self.fake.requests("handshake")), before, self.log()[-2000:])
                    p.send_signal(sig)
                    _, err = p.communicate(timeout=60)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                self.assertEqual(p.returncode, 0, err.decode())


class DashboardLaunchInTmux(DashboardTerminal, unittest.TestCase):
    tmp_prefix = "bwx-launch-"

    def setUp(self):
        self.assertTrue(BIN and os.access(BIN, os.X_OK), f"not built: {BIN}")
        super().setUp()

    def log(self):
        try:
            with open(os.path.join(self.config, "brinwex-tui.log")) as f:
                return f.read()
        except OSError:
            return ""

    def diagnostics(self):
        return "log:\n" + self.log()[-3000:]

    def start(self, prefix=""):
        self.tmux("send-keys", "-t", "t", "-l", f"{prefix}sh -c 'echo $$ > {self.tmp}/pid; exec \"$0\"' {BIN}; echo EXIT=$?")
        self.keys("Enter")
        self.wait_text("Dashboard")
        self.assertEqual(self.flags(), (True, False), "alternate screen on, cursor hidden")

    def pid(self):
        with open(os.path.join(self.tmp, "pid")) as f:
            return int(f.read().strip())

    def assert_restored(self, exit_pred):
        screen = self.wait_for(lambda s: re.search(r"EXIT=\d+", s) is not None, "the shell again")
        code = int(re.search(r"EXIT=(\d+)", screen).group(1))
        self.assertTrue(exit_pred(code), f"exit status {code}\n{screen}\n{self.log()[-3000:]}")
        self.assert_line_modes_restored()

    def records(self, msg):
        out = []
        for line in self.log().splitlines():
            try:
                rec = json.loads(line)
            except ValueError:
                continue
            if rec.get("message") == msg:
                out.append(rec)
        return out

    def test_opens_connected_and_q_quits(self):
        # Present credentials open the dashboard whatever they hold.
        with open(os.path.join(self.config, "auth.json"), "w") as f:
            f.write("not json at all")
        self.fake = FakeDaemon(self.config)
        self.fake.start()
        self.start()
        self.wait_text("dev@example.com")
        self.assertEqual(len(self.fake.requests("handshake")), 1)
        start = self.records("tui.start")
        self.assertEqual(len(start), 1, self.log())
        self.assertEqual(start[0].get("subsystem"), "brinwex-tui")
        self.assertEqual(start[0].get("log_path"), os.path.join(self.config, "brinwex-tui.log"))
        self.keys("q")
        self.assert_restored(lambda c: c == 0)

    def test_missing_socket_starts_the_service_through_launchctl(self):
        calls = os.path.join(self.tmp, "launchctl.log")
        with open(os.path.join(self.bin, "launchctl"), "w") as f:
            f.write("#!/bin/sh\n"
                    f"echo \"$*\" >> '{calls}'\n"
                    "if [ \"$1\" = kickstart ]; then\n"
                    f"  exec {sys.executable} '{FAKE}' --config-dir '{self.config}' >/dev/null 2>&1\n"
                    "fi\n"
                    "exit 0\n")
        os.chmod(os.path.join(self.bin, "launchctl"), 0o755)
        self.start()
        self.wait_text("dev@example.com")
        self.assertEqual(len(self.records("tui.daemon_autostart.begin")), 1, self.log())
        self.assertEqual(len(self.records("tui.daemon_autostart.ready")), 1, self.log())
        with open(calls) as f:
            self.assertIn("kickstart -k", f.read())
        self.keys("q")
        self.assert_restored(lambda c: c == 0)

    def test_a_non_blocking_terminal_draws_and_is_given_back_non_blocking(self):
        # The parent leaves the terminal non-blocking, runs the dashboard,
        # then reports whether the setting came back.
        wrapper = os.path.join(self.bin, "nonblocking")
        with open(wrapper, "w") as f:
            f.write(f"#!{sys.executable}\n"
                    "import fcntl, os, subprocess, sys\n"
                    "flags = fcntl.fcntl(1, fcntl.F_GETFL)\n"
                    "fcntl.fcntl(1, fcntl.F_SETFL, flags | os.O_NONBLOCK)\n"
                    "code = subprocess.call(sys.argv[1:])\n"
                    "after = fcntl.fcntl(1, fcntl.F_GETFL) & os.O_NONBLOCK\n"
                    "fcntl.fcntl(1, fcntl.F_SETFL, flags)\n"
                    "print('NONBLOCK_AFTER=%d' % (1 if after else 0))\n"
                    "sys.exit(code)\n")
        os.chmod(wrapper, 0o755)
        self.fake = FakeDaemon(self.config)
        self.fake.start()
        self.start(prefix="nonblocking ")
        self.wait_text("dev@example.com")
        # While the dashboard runs, its terminal is blocking.
        with open(f"/proc/{self.pid()}/fdinfo/1") as f:
            flags = int(re.search(r"flags:\s*([0-7]+)", f.read()).group(1), 8)
        self.assertEqual(flags & os.O_NONBLOCK, 0)
        self.keys("q")
        self.assert_restored(lambda c: c == 0)
        self.assertIn("NONBLOCK_AFTER=1", self.screen())

    def test_terminate_and_interrupt_quit_cleanly(self):
        self.fake = FakeDaemon(self.config)
        self.fake.start()
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig):
                self.tmux("send-keys", "-t", "t", "-l", "clear")
                self.keys("Enter")
                self.wait_for(lambda s: "EXIT=" not in s, "a clear screen")
                self.start()
                os.kill(self.pid(), sig)
                self.assert_restored(lambda c: c == 0)

    @unittest.skipUnless(os.environ.get("BRINWEX_TEST_HOOKS") == "1",
                         "the crash keys are test hooks, which only the test build has (BRINWEX_TEST_HOOKS)")
    def test_a_crash_restores_the_terminal_and_logs_where_it_failed(self):
        # A failure in the update (the loop's thread) and one in a command
        # (a thread of its own): the terminal comes back, the process ends as
        # a crash, and the logged stack names the function that threw.
        cases = [
            ("BRINWEX_TEST_PANIC_KEY=X ", "X", "forced crash for a test", "PanicOnKey::Update"),
            ("BRINWEX_TEST_PANIC_COMMAND_KEY=Y ", "Y", "forced command crash for a test",
             "throwFromCommandForTest"),
        ]
        for prefix, key, panic, thrower in cases:
            with self.subTest(key=key):
                if os.path.exists(os.path.join(self.config, "brinwex-tui.log")):
                    os.remove(os.path.join(self.config, "brinwex-tui.log"))
                self.tmux("send-keys", "-t", "t", "-l", "clear")
                self.keys("Enter")
                self.wait_for(lambda s: "EXIT=" not in s, "a clear screen")
                self.start(prefix=prefix)
                self.keys(key)
                self.assert_restored(lambda c: c == 128 + signal.SIGABRT)
                panics = self.records("tui.panic")
                self.assertEqual(len(panics), 1, self.log())
                self.assertEqual(panics[0].get("panic"), panic)
                stack = panics[0].get("stack", "")
                self.assertIn(thrower, stack)
                # The throw's own frames come before the thread's entry.
                self.assertLess(stack.index("__cxa_throw"), stack.index(thrower), stack)


if __name__ == "__main__":
    unittest.main()
