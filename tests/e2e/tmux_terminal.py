"""A real terminal for end-to-end tests: a private tmux server running `sh`,
with helpers to type, read the screen, wait for text and check that a
full-screen program gave the terminal back. Mix into a unittest.TestCase
that sets self.tmp (a temporary folder) and self.env before start_tmux, or
mix in DashboardTerminal, which sets up a signed-in user for the dashboard
and starts the terminal itself."""
import json
import os
import re
import shutil
import subprocess
import time

from brinwex_e2e import scratch_dir, stop_lock_holder


class TmuxTerminal:
    def start_tmux(self, width=120, height=40):
        self.sock = os.path.join(self.tmp, "tmux.sock")
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", str(width), "-y", str(height), "sh")
        self.wait_for(lambda s: s.strip() != "", "shell prompt")

    def stop_tmux(self):
        subprocess.run(["tmux", "-S", self.sock, "kill-server"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.sock, *args], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "t")

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "t", *keys)

    def literal(self, text):
        self.tmux("send-keys", "-t", "t", "-l", text)

    def flags(self):
        """(alternate screen on, cursor shown)."""
        alt, cursor = self.tmux("display-message", "-p", "-t", "t", "#{alternate_on} #{cursor_flag}").split()
        return alt == "1", cursor == "1"

    def diagnostics(self):
        """Extra text for a failed wait (a log, a recording)."""
        return ""

    def wait_for(self, pred, what, timeout=60.0):
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen()
            if pred(screen):
                return screen
            if time.monotonic() > deadline:
                self.fail(f"timed out waiting for {what}; screen:\n{screen}\n{self.diagnostics()}")
            time.sleep(0.05)

    def wait_text(self, text, timeout=60.0):
        return self.wait_for(lambda s: text in s, repr(text), timeout)

    def assert_line_modes_restored(self):
        """The main screen with the cursor shown, and the line discipline
        back in its usual modes."""
        self.assertEqual(self.flags(), (False, True), "main screen, cursor shown")
        stty = os.path.join(self.tmp, "stty.txt")
        self.literal(f"stty -a > {stty}; echo STTY-$((40+2))")
        self.keys("Enter")
        self.wait_text("STTY-42")
        with open(stty) as f:
            words = set(re.split(r"[\s;]+", f.read()))
        for mode in ("icanon", "echo", "isig", "icrnl", "opost"):
            self.assertIn(mode, words, f"{mode} is on again")
            self.assertNotIn("-" + mode, words)


class DashboardTerminal(TmuxTerminal):
    """A TmuxTerminal of 120x40 for a signed-in user who has seen the intro
    (the Dashboard tab shows its figures): a temporary folder (self.tmp,
    named after tmp_prefix) with the HOME (self.home), the configuration
    directory (self.config) and a folder first on PATH (self.bin). A fake
    service a test puts in self.fake is stopped at the end, and so is any
    service that holds the configuration directory's lock."""
    tmp_prefix = "bwx-tmux-"

    def setUp(self):
        # Removed in tearDown, or here when setUp fails.
        self.tmp = scratch_dir(self.tmp_prefix, os.path.join("config", "brinwexd.sock"))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = os.path.join(self.tmp, "home")
        self.config = os.path.join(self.tmp, "config")
        self.bin = os.path.join(self.tmp, "bin")
        for d in (self.home, self.config, self.bin):
            os.makedirs(d)
        # Signed in: no gate would show.
        with open(os.path.join(self.config, "auth.json"), "w") as f:
            json.dump({"email": "dev@example.com"}, f)
        # The intro has been seen: the Dashboard tab shows its figures.
        with open(os.path.join(self.config, "welcome_seen_v2"), "w") as f:
            f.write("seen\n")
        env = dict(os.environ, PS1="$ ", LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm-256color",
                   HOME=self.home, BRINWEX_CONFIG_DIR=self.config,
                   PATH=self.bin + ":/usr/local/bin:/usr/bin:/bin")
        env.pop("TMUX", None)
        env.pop("NO_COLOR", None)
        self.env = env
        self.fake = None
        self.start_tmux(120, 40)

    def tearDown(self):
        self.stop_tmux()
        if self.fake is not None:
            self.fake.stop()
        stop_lock_holder(self.config)
        shutil.rmtree(self.tmp, ignore_errors=True)
