"""A real terminal for end-to-end tests: a private tmux server running `sh`,
with helpers to type, read the screen, wait for text and check that a
full-screen program gave the terminal back. Mix into a unittest.TestCase
that sets self.tmp (a temporary folder) and self.env before start_tmux."""
import os
import re
import subprocess
import time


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
