"""Special files where brinwex expects a small regular file.

A FIFO must never hang a command, a link to /dev/zero must not grow memory,
and a directory or device is reported as what it is. Each command runs with
a deadline far above its normal run time, so a hang fails the test.

TestEveryFileRead puts each kind of odd file in the place of each file a
command reads and checks the command ends, keeps its memory far below the
1 GiB a whole read of the large file would take, and says what it found.
TestEveryFileReadByTheDashboard does the same for the files the dashboard
reads or writes (the service's log "brinwexd.log" and the welcome flag
"welcome_seen_v2") with the dashboard in a real terminal (tmux).
"""
import json
import os
import re
import selectors
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time
import unittest

from brinwex_e2e import BIN, BrinwexTestCase, Result
from fakedaemon import FakeDaemon
from tmux_terminal import TmuxTerminal

DEADLINE = 60
# Peak resident memory a command may reach, in KiB: several times what the
# sanitizer build needs, far below a whole read of a 1 GiB file.
MAX_RSS_KIB = 320 * 1024

FAKE_AGENT = """#!{python}
import json, os, sys
with open({record!r}, "w") as f:
    json.dump({{"env": dict(os.environ)}}, f)
"""


class SpecialFilesCase(BrinwexTestCase):
    def setUp(self):
        super().setUp()
        os.makedirs(self.config_dir, mode=0o700)
        self.sockets = []

    def tearDown(self):
        for s in self.sockets:
            s.close()
        super().tearDown()

    def listen(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(os.path.join(self.config_dir, "brinwexd.sock"))
        s.listen(1)
        self.sockets.append(s)

    def config_file(self, name):
        return os.path.join(self.config_dir, name)

    def make(self, kind, path):
        if kind == "fifo":
            os.mkfifo(path)
        elif kind == "zero":
            os.symlink("/dev/zero", path)
        elif kind == "null":
            os.symlink("/dev/null", path)
        elif kind == "directory":
            os.mkdir(path)
        elif kind == "dangling":
            os.symlink(path + ".gone", path)
        elif kind == "large":
            with open(path, "wb") as f:
                f.truncate(1 << 30)  # sparse: no disk space used
        else:
            raise ValueError(kind)

    def remove(self, path):
        if os.path.isdir(path) and not os.path.islink(path):
            os.rmdir(path)
        elif os.path.lexists(path):
            os.unlink(path)


# What each kind of file is said to be where a command says so.
SAYS = {
    "fifo": "not a regular file",
    "zero": "not a regular file",
    "null": "not a regular file",
    "directory": "is a directory",
    "large": "too large",
}
KINDS = ("fifo", "zero", "null", "directory", "dangling", "large")
DEFAULT_PROXY = "http://127.0.0.1:7878"


class TestEveryFileRead(SpecialFilesCase):
    """Each file a command reads, each kind of odd file in its place."""

    def setUp(self):
        super().setUp()
        self.listen()
        self.record = os.path.join(self.root, "agent.json")
        self.add_fake("claude", FAKE_AGENT.format(python=sys.executable, record=self.record))
        self.add_fake("launchctl", "#!/bin/sh\nexit 0\n")
        self.summary = os.path.join(self.root, "summary.json")
        self.env["BRINWEX_UNINSTALL_SUMMARY_FILE"] = self.summary
        self.env["SHELL"] = "/bin/zsh"
        self.projects = os.path.join(self.home, ".claude", "projects", "-p")

    def run_measured(self, args, env=None):
        """Runs brinwex with the deadline; returns (status, stdout, stderr,
        peak resident KiB of that process)."""
        e = dict(self.env)
        e.update(env or {})
        r, w = os.pipe()
        re_, we = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.chdir(self.home)
                devnull = os.open(os.devnull, os.O_RDONLY)
                os.dup2(devnull, 0)
                os.dup2(w, 1)
                os.dup2(we, 2)
                os.closerange(3, 256)
                os.execve(BIN, [BIN, *args], e)
            finally:
                os._exit(127)
        os.close(w)
        os.close(we)
        out = bytearray()
        err = bytearray()
        deadline = time.monotonic() + DEADLINE
        sel = selectors.DefaultSelector()
        sel.register(r, selectors.EVENT_READ, out)
        sel.register(re_, selectors.EVENT_READ, err)
        open_fds = 2
        while open_fds:
            left = deadline - time.monotonic()
            if left <= 0:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                self.fail(f"{args} still running after {DEADLINE} s: {bytes(out)!r} {bytes(err)!r}")
            for key, _ in sel.select(left):
                chunk = os.read(key.fd, 65536)
                if chunk:
                    key.data.extend(chunk)
                else:
                    sel.unregister(key.fd)
                    os.close(key.fd)
                    open_fds -= 1
        sel.close()
        _, status, usage = os.wait4(pid, 0)
        return os.waitstatus_to_exitcode(status), bytes(out), bytes(err), usage.ru_maxrss

    def agent_env(self):
        with open(self.record) as f:
            return json.load(f)["env"]

    def uninstall_errors(self):
        with open(self.summary) as f:
            return " ".join(json.load(f)["errors"])

    # Each row: the file, the command that reads it (and its environment),
    # and a check of what it did, given the kind and the result.
    def rows(self):
        cfg, home = self.config_dir, self.home
        rc = os.path.join(home, ".zshrc")

        def status_active(kind, r):
            self.assertEqual((r.status, r.stdout), (0, b"brinwex active\n"))

        def off_names_it(kind, r):
            self.assertEqual(r.status, 0)
            if kind in SAYS:
                self.assertIn(SAYS[kind].encode(), r.stderr)
                self.assertIn(b"config.toml.bak", r.stderr)

        def debug_auth(kind, r):
            self.assertEqual(r.status, 0)
            want = b"auth_state=missing\n" if kind == "dangling" else b"auth_state=unreadable\n"
            self.assertIn(want, r.stdout)

        def debug_log(kind, r):
            self.assertEqual(r.status, 0)
            if kind in SAYS and kind != "large":
                self.assertIn(b"log_read_error=", r.stdout)
                self.assertIn(SAYS[kind].encode(), r.stdout)
            else:
                self.assertNotIn(b"log_read_error=", r.stdout)

        def default_proxy(kind, r):
            # A published address that cannot be read is no address: the
            # agent goes through the default one.
            self.assertEqual(r.status, 0)
            self.assertEqual(self.agent_env()["HTTPS_PROXY"], DEFAULT_PROXY)

        def setup_names_it(kind, r):
            if kind in SAYS and kind != "null":
                self.assertEqual(r.status, 1)
                self.assertIn(SAYS[kind].encode(), r.stderr)
            elif kind == "null":
                self.assertEqual(r.status, 1)
                self.assertIn(b"/dev/null", r.stderr)
            else:
                self.assertEqual(r.status, 0, r)

        def uninstall_names_it(kind, r):
            # A link to /dev/null reads as an empty file: no block to remove.
            self.assertEqual(r.status, 0)
            if kind in SAYS and kind != "null":
                self.assertIn(SAYS[kind], self.uninstall_errors())
            else:
                self.assertEqual(self.uninstall_errors(), "")

        def no_pin(kind, r):
            # Nothing to read the model from: the session is not pinned.
            self.assertEqual(r.status, 0)
            self.assertNotIn("ANTHROPIC_MODEL", self.agent_env())

        off = {"BRINWEX_INTERCEPT": "off"}
        mitm = {"BRINWEX_INTERCEPT": "mitm"}
        # clang-format off
        return [
            ("config.toml",        os.path.join(cfg, "config.toml"),        ["status"],                      {},   status_active),
            ("config.toml",        os.path.join(cfg, "config.toml"),        ["off"],                         {},   off_names_it),
            ("auth.json",          os.path.join(cfg, "auth.json"),          ["debug"],                       {},   debug_auth),
            ("brinwex-tui.log",    os.path.join(cfg, "brinwex-tui.log"),    ["debug"],                       {},   debug_log),
            ("brinwexd.proxy",     os.path.join(cfg, "brinwexd.proxy"),     ["claude-exec"],                 mitm, default_proxy),
            ("brinwexd.sock.path", os.path.join(cfg, "brinwexd.sock.path"), ["status"],                      {},   status_active),
            (".zshrc",             rc,                                      ["setup"],                       {},   setup_names_it),
            (".zshrc",             rc,                                      ["uninstall"],                   {},   uninstall_names_it),
            ("transcript",         os.path.join(self.projects, "abc.jsonl"), ["claude-exec", "--resume", "abc"], off, no_pin),
        ]

    def test_each_kind_in_place_of_each_file(self):
        for name, path, args, env, check in self.rows():
            for kind in KINDS:
                with self.subTest(file=name, command=" ".join(args), kind=kind):
                    os.makedirs(self.config_dir, mode=0o700, exist_ok=True)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    self.remove(path)  # an earlier command's own log
                    self.make(kind, path)
                    try:
                        status, out, err, rss = self.run_measured(args, env)
                        self.assertLess(rss, MAX_RSS_KIB, f"peak memory {rss} KiB")
                        check(kind, Result(status, out, err))
                    finally:
                        self.remove(path)
                        for extra in (path + ".bak", self.record, self.summary):
                            self.remove(extra)


# Runs a command and, once it ended, writes its peak resident memory (KiB)
# to the file named first; its pid goes to the file named second, so that a
# test can end a command that hangs. Exits with the command's status.
MEASURE = """import os, sys
pid = os.fork()
if pid == 0:
    try:
        os.execv(sys.argv[3], sys.argv[3:])
    finally:
        os._exit(127)
with open(sys.argv[2], "w") as f:
    f.write(str(pid))
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write(str(usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status))
"""

INTRO = "brinwex keeps your AI coding costs low"
# What the log says is in place of a flag that cannot be written.
FLAG_SAYS = {
    "fifo": "not a regular file",
    "zero": "is a symbolic link",
    "null": "is a symbolic link",
    "dangling": "is a symbolic link",
    "directory": "is a directory",
}


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
class TestEveryFileReadByTheDashboard(TmuxTerminal, SpecialFilesCase):
    """The files the dashboard reads, each kind of odd file in their place,
    with the dashboard in a real terminal against the fake service: it
    draws, quits on q, keeps its memory bounded and does what the file
    calls for."""

    def setUp(self):
        super().setUp()
        self.tmp = self.root
        self.env.update({"PS1": "$ ", "LC_ALL": "C.UTF-8"})
        with open(self.config_file("auth.json"), "w") as f:
            json.dump({"email": "dev@example.com"}, f)
        self.measure = os.path.join(self.root, "measure.py")
        with open(self.measure, "w") as f:
            f.write(MEASURE)
        self.rss_file = os.path.join(self.root, "rss")
        self.pid_file = os.path.join(self.root, "pid")
        self.fake = FakeDaemon(self.config_dir, scenario={})
        self.fake.start()
        self.start_tmux(120, 40)

    def tearDown(self):
        self.stop_dashboard()
        self.stop_tmux()
        self.fake.stop()
        super().tearDown()

    def stop_dashboard(self):
        """Ends a dashboard a failed check left running."""
        try:
            with open(self.pid_file) as f:
                pid = int(f.read())
        except (OSError, ValueError):
            return
        os.remove(self.pid_file)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def tui_log(self):
        try:
            with open(self.config_file("brinwex-tui.log")) as f:
                return f.read()
        except OSError:
            return ""

    def diagnostics(self):
        return "brinwex-tui.log:\n" + self.tui_log()[-3000:]

    def run_dashboard(self, env):
        """Starts the dashboard in the terminal, waits for its first frame
        with the account's figures, quits with q and waits for the shell.
        Returns (the screen before q, peak resident KiB)."""
        for p in (self.rss_file, self.pid_file, self.config_file("brinwex-tui.log")):
            if os.path.exists(p):
                os.remove(p)
        assigns = " ".join(f"{k}={v}" for k, v in env.items())
        self.literal(f"{assigns} {sys.executable} {self.measure} {self.rss_file} {self.pid_file} {BIN}; echo EXIT=$?")
        self.keys("Enter")
        screen = self.wait_for(lambda s: "Dashboard" in s and "dev@example.com" in s, "the dashboard with the account",
                               timeout=DEADLINE)
        self.assertEqual(self.flags(), (True, False), "alternate screen on, cursor hidden")
        self.keys("q")
        done = self.wait_for(lambda s: re.search(r"EXIT=\d+", s) is not None, "the dashboard to quit", timeout=DEADLINE)
        self.assertEqual(re.search(r"EXIT=(\d+)", done).group(1), "0", done + self.diagnostics())
        os.remove(self.pid_file)
        self.assert_line_modes_restored()
        self.keys("clear", "Enter")
        self.wait_for(lambda s: "EXIT=" not in s, "a clear screen")
        with open(self.rss_file) as f:
            return screen, int(f.read())

    def assert_kind_kept(self, kind, path):
        """The odd file is still what it was: nothing wrote through it or
        replaced it."""
        st = os.lstat(path)
        want = {"fifo": stat.S_ISFIFO, "zero": stat.S_ISLNK, "null": stat.S_ISLNK, "dangling": stat.S_ISLNK,
                "directory": stat.S_ISDIR, "large": stat.S_ISREG}[kind]
        self.assertTrue(want(st.st_mode), f"{path} is still a {kind}")
        if kind == "large":
            self.assertEqual(st.st_size, 1 << 30)
        if kind == "dangling":
            self.assertFalse(os.path.lexists(path + ".gone"), "nothing written through the link")

    # Each row: the file, its path, the dashboard's environment, and a check
    # of what it did, given the kind, the screen and the path.
    def rows(self):
        log = os.path.join(self.home, "Library", "Application Support", "brinwex", "brinwexd.log")
        flag = self.config_file("welcome_seen_v2")

        def log_untouched(kind, screen, path):
            # The log viewer is no tab of the dashboard: the service's log is
            # left alone, whatever is there.
            self.assert_kind_kept(kind, path)

        def flag_logged(kind):
            """The log names a flag that could not be written, and what was
            there; nothing when it was written or not tried."""
            text = self.tui_log()
            if kind is None:
                self.assertNotIn("tui.welcome_flag_write_failed", text)
                return
            lines = [l for l in text.split("\n") if "tui.welcome_flag_write_failed" in l]
            self.assertEqual(len(lines), 1, text)
            self.assertIn(flag, lines[0])
            self.assertIn(FLAG_SAYS[kind], lines[0])

        def flag_seen(kind, screen, path):
            # Only the flag's existence counts: anything there means seen
            # and is never opened. A dangling link is no flag: the intro
            # shows, and the flag is not written through the link.
            if kind == "dangling":
                self.assertIn(INTRO, screen)
                flag_logged(kind)
            else:
                self.assertNotIn(INTRO, screen)
                flag_logged(None)
            self.assert_kind_kept(kind, path)

        def flag_written(kind, screen, path):
            # Shown again on request, and the flag written where a regular
            # file can be: the large file is replaced by the flag, a FIFO
            # is not waited on, a link or directory is left as it is.
            self.assertIn(INTRO, screen)
            if kind == "large":
                with open(path) as f:
                    self.assertEqual(f.read(), "seen\n")
                self.assertEqual(self.mode_of(path), 0o600)
                flag_logged(None)
            else:
                self.assert_kind_kept(kind, path)
                flag_logged(kind)

        # The files written before each run: the intro seen, for a plain screen.
        seen = [(flag, "seen\n")]
        return [
            ("brinwexd.log",    log,  {},                             seen, log_untouched),
            ("welcome_seen_v2", flag, {},                             [],   flag_seen),
            ("welcome_seen_v2", flag, {"BRINWEX_RESET_WELCOME": "1"}, [],   flag_written),
        ]

    def test_each_kind_in_place_of_each_file(self):
        for name, path, env, others, check in self.rows():
            for kind in KINDS:
                with self.subTest(file=name, env=env, kind=kind):
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    for other, content in others:
                        with open(other, "w") as f:
                            f.write(content)
                    self.make(kind, path)
                    try:
                        screen, rss = self.run_dashboard(env)
                        self.assertLess(rss, MAX_RSS_KIB, f"peak memory {rss} KiB")
                        self.assertNotIn("tui.panic", self.tui_log())
                        check(kind, screen, path)
                    finally:
                        self.stop_dashboard()
                        self.remove(path)
                        for other, _ in others:
                            self.remove(other)


class TestConfigFile(SpecialFilesCase):
    def test_status_answers_as_for_a_corrupt_file(self):
        self.listen()
        for kind in ("fifo", "zero", "directory"):
            with self.subTest(kind):
                path = self.config_file("config.toml")
                self.make(kind, path)
                try:
                    r = self.run_brinwex("status", timeout=DEADLINE)
                    self.assertEqual(r.status, 0, r)
                    self.assertEqual(r.stdout, b"brinwex active\n")
                finally:
                    self.remove(path)

    def test_on_keeps_the_special_file_as_backup_and_writes_a_new_one(self):
        self.listen()
        for kind in ("fifo", "zero"):
            with self.subTest(kind):
                path = self.config_file("config.toml")
                self.make(kind, path)
                try:
                    r = self.run_brinwex("off", timeout=DEADLINE)
                    self.assertEqual(r.status, 0, r)
                    self.assertIn(b"config.toml.bak", r.stderr)
                    self.assertIn(b"not a regular file", r.stderr)
                    with open(path) as f:
                        self.assertIn("compressor = false", f.read())
                finally:
                    self.remove(path)
                    self.remove(path + ".bak")

    def test_huge_file_is_refused_without_reading_it(self):
        self.listen()
        path = self.config_file("config.toml")
        with open(path, "wb") as f:
            f.truncate(200 << 20)  # sparse: no disk space used
        r = self.run_brinwex("status", timeout=DEADLINE)
        self.assertEqual(r.status, 0, r)
        r = self.run_brinwex("off", timeout=DEADLINE)
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"too large", r.stderr)


class TestServiceFiles(SpecialFilesCase):
    def test_debug_with_special_published_and_credentials_files(self):
        for name in ("brinwexd.sock.path", "auth.json", "brinwexd.proxy"):
            for kind in ("fifo", "zero"):
                with self.subTest(name=name, kind=kind):
                    path = self.config_file(name)
                    self.make(kind, path)
                    try:
                        r = self.run_brinwex("debug", timeout=DEADLINE)
                        self.assertIn(r.status, (0, 1), r)
                    finally:
                        self.remove(path)

    def test_daemon_stop_with_a_fifo_lock_file(self):
        path = self.config_file("brinwexd.lock")
        self.make("fifo", path)
        r = self.run_brinwex("daemon", "stop", timeout=DEADLINE)
        self.assertIn(r.status, (0, 1), r)


class TestCertificateFile(SpecialFilesCase):
    def test_claude_exec_with_a_fifo_as_the_users_bundle(self):
        record = os.path.join(self.root, "claude.json")
        self.add_fake("claude", FAKE_AGENT.format(python=sys.executable, record=record))
        ca = self.config_file("mitm-ca.pem")
        with open(ca, "w") as f:
            f.write("-----BEGIN CERTIFICATE-----\nCA\n-----END CERTIFICATE-----\n")
        own = os.path.join(self.root, "own.pem")
        for kind in ("fifo", "zero"):
            with self.subTest(kind):
                self.make(kind, own)
                try:
                    r = self.run_brinwex("claude-exec", env={"NODE_EXTRA_CA_CERTS": own}, timeout=DEADLINE)
                    self.assertEqual(r.status, 0, r)
                    with open(record) as f:
                        env = json.load(f)["env"]
                    # The user's file could not be chained: the authority alone.
                    self.assertEqual(env["NODE_EXTRA_CA_CERTS"], ca)
                finally:
                    self.remove(own)


if __name__ == "__main__":
    unittest.main()
