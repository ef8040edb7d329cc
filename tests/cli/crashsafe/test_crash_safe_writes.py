"""Files brinwex writes survive the writer being killed at any moment.

Each case runs a writing command hundreds of times and kills it with SIGKILL
after a random delay spread over its whole run time, so some kills land
before the write, some during it and some after. After every kill the file
must be the old text or the new text: never torn, empty or missing. A
temporary file a killed run leaves behind must not trip up a later run, and
once it is old a later run removes it.

Where the write is a small part of a long run (sign-in), the kills are timed
from the line the command prints right before the write, over the span
until the line it prints after it, so most of them land on the write.
"""
import glob
import json
import os
import random
import select
import signal
import socket
import statistics
import subprocess
import time
import unittest

from brinwex_e2e import BIN, BrinwexTestCase

ROUNDS = int(os.environ.get("BRINWEX_KILL_ROUNDS", "120"))
# A loaded machine runs fewer rounds: each loop stops after this many
# seconds once it has done MIN_ROUNDS, so the whole file stays within its
# ctest deadline.
BUDGET = float(os.environ.get("BRINWEX_KILL_BUDGET", "60"))
MIN_ROUNDS = 30
AGENT = "#!/bin/sh\nexit 0\n"
BEGIN = b"# >>> @brinwexai/brinwex begin (managed)"


class KillCase(BrinwexTestCase):
    def setUp(self):
        super().setUp()
        os.makedirs(self.config_dir, mode=0o700)
        self.summary = os.path.join(self.root, "summary.json")
        self.env["BRINWEX_UNINSTALL_SUMMARY_FILE"] = self.summary
        self.env["SHELL"] = "/bin/zsh"
        self.add_fake("launchctl", "#!/bin/sh\nexit 0\n")
        self.add_fake("claude", AGENT)
        # A listening socket where brinwex looks for its service's:
        # brinwexd.sock in the configuration directory, which the test's
        # folder keeps short enough for a socket address under any TMPDIR
        # (brinwex_e2e.scratch_dir).
        path = os.path.join(self.config_dir, "brinwexd.sock")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(64)
        self.rng = random.Random(int(os.environ.get("BRINWEX_KILL_SEED", str(time.time_ns()))))

    def tearDown(self):
        self.sock.close()
        super().tearDown()

    def put(self, path, data):
        """Sets path to data the way a tidy editor would (no torn state)."""
        tmp = path + ".test-setup"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def spawn(self, *args, stdout=subprocess.DEVNULL):
        return subprocess.Popen([BIN, *args], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=stdout, stderr=subprocess.DEVNULL)

    def wait_for_line(self, p, args, marker, seen=b""):
        """Reads p's output until marker is in it and returns all that was
        read (seen: what an earlier wait already read, which may hold the
        marker: a fast run writes both lines of a window at once). Fails,
        quoting the output, when it ends first or the deadline passes."""
        deadline = time.monotonic() + 120
        while marker not in seen:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, f"{args}: no {marker!r} within the deadline; output: {seen!r}")
            ready, _, _ = select.select([p.stdout], [], [], left)
            if ready:
                chunk = os.read(p.stdout.fileno(), 65536)
                if not chunk:
                    code = p.wait(timeout=120)
                    self.fail(f"{args}: output ended (exit {code}) without {marker!r}; output: {seen!r}")
                seen += chunk
        return seen

    def start(self, args, window):
        """Starts args; with a window (before, after) returns once the line
        `before` is out. Returns (process, start time, output read)."""
        p = self.spawn(*args, stdout=subprocess.PIPE if window else subprocess.DEVNULL)
        seen = b""
        if window:
            seen = self.wait_for_line(p, args, window[0])
        return p, time.monotonic(), seen

    def finish(self, p):
        code = p.wait(timeout=120)
        if p.stdout:
            p.stdout.close()
        return code

    def run_time(self, args, reset, window=None):
        """The median span the kills cover: a whole run, or from the window's
        first line to its second."""
        times = []
        for _ in range(3):
            reset()
            p, start, seen = self.start(args, window)
            if window:
                self.wait_for_line(p, args, window[1], seen)
            else:
                p.wait(timeout=120)
            times.append(time.monotonic() - start)
            self.assertEqual(self.finish(p), 0, args)
        return statistics.median(times)

    def kill_rounds(self, args, path, old, new, reset=None, check=None, window=None):
        """Runs args ROUNDS times from path == old, each killed at a random
        moment; path must then be old or new (new: the text, or a test of
        the text). Returns (olds, news, finished)."""
        is_new = new if callable(new) else (lambda got: got == new)

        def restore():
            self.put(path, old)
            if reset:
                reset()
        span = self.run_time(args, restore, window)
        self.assertTrue(is_new(self.read(path)), f"a whole run writes the new text: {self.read(path)!r}")
        olds = news = finished = 0
        stop = time.monotonic() + BUDGET
        rounds = 0
        for i in range(ROUNDS):
            if i >= MIN_ROUNDS and time.monotonic() > stop:
                break
            rounds += 1
            restore()
            p, started, _ = self.start(args, window)
            # The kill moment itself is what is random here.
            time.sleep(max(0.0, started + self.rng.uniform(0, span * 1.2) - time.monotonic()))
            if p.poll() is None:
                p.send_signal(signal.SIGKILL)
            else:
                finished += 1
            self.finish(p)
            self.assertTrue(os.path.lexists(path), f"round {i}: {path} is missing")
            got = self.read(path)
            self.assertTrue(got == old or is_new(got), f"round {i}: {path} is neither the old nor the new text: {got!r}")
            if got == old:
                olds += 1
            else:
                news += 1
            if check:
                check(i)
        print(f"\n{os.path.basename(path)}: {rounds} kills over {span * 1000:.0f} ms runs: "
              f"{olds} old, {news} new, {finished} ended before the kill")
        return olds, news, finished

    def leftovers(self, directory, pattern):
        return sorted(glob.glob(os.path.join(directory, pattern)))

    def age(self, paths):
        past = time.time() - 3600
        for p in paths:
            os.utime(p, (past, past))


class TestConfigToml(KillCase):
    def test_on_and_off_under_kill(self):
        path = os.path.join(self.config_dir, "config.toml")
        self.assertEqual(self.run_brinwex("on").status, 0)
        on = self.read(path)
        self.assertEqual(self.run_brinwex("off").status, 0)
        off = self.read(path)
        self.assertNotEqual(on, off)

        self.kill_rounds(["off"], path, on, off)

        # Whatever temporary files the kills left, later runs work and the
        # file they write is whole.
        temps = self.leftovers(self.config_dir, "config.toml.*")
        r = self.run_brinwex("on")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.read(path), on)
        # Old ones are removed by the next save.
        self.age(self.leftovers(self.config_dir, "config.toml.*"))
        r = self.run_brinwex("off")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.read(path), off)
        self.assertEqual(self.leftovers(self.config_dir, "config.toml.*"), [],
                         f"left by the kills: {temps}")


class TestStartupFile(KillCase):
    def test_setup_and_uninstall_under_kill(self):
        rc = os.path.join(self.home, ".zshrc")
        mine = b"export PATH=$HOME/bin:$PATH\nalias ll='ls -l'\n"
        self.put(rc, mine)
        self.assertEqual(self.run_brinwex("setup").status, 0)
        with_block = self.read(rc)
        self.assertIn(BEGIN, with_block)

        self.kill_rounds(["setup"], rc, mine, with_block)

        def summary_whole(i):
            if os.path.lexists(self.summary):
                with open(self.summary) as f:
                    text = f.read()
                try:
                    json.loads(text)
                except ValueError:
                    self.fail(f"round {i}: the clean-up summary is torn: {text!r}")

        def fresh_config():
            # uninstall removes the configuration folder; each round starts
            # from the same state.
            os.makedirs(self.config_dir, mode=0o700, exist_ok=True)

        self.kill_rounds(["uninstall"], rc, with_block, mine, reset=fresh_config, check=summary_whole)

        r = self.run_brinwex("setup")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.read(rc), with_block)
        self.age(self.leftovers(self.home, ".zshrc?*"))
        r = self.run_brinwex("uninstall")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.read(rc), mine)
        self.assertEqual(self.leftovers(self.home, ".zshrc?*"), [])
        with open(self.summary) as f:
            self.assertEqual(json.load(f)["errors"], [])


if __name__ == "__main__":
    unittest.main()
