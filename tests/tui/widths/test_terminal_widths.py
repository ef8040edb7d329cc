"""Checks the table of terminal widths (terminal_widths.tsv), which the
unit tests hold tui::StringWidth to, against a real terminal: each text is
written in a tmux pane and the cursor's column is read back."""

import os
import shutil
import subprocess
import sys
import time
import unittest

from brinwex_e2e import scratch_dir

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "terminal_widths.tsv")


def load_table():
    cases = []
    with open(TABLE, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            cells, hexbytes, name = line.rstrip("\n").split("\t")
            cases.append((name, bytes.fromhex(hexbytes), int(cells)))
    return cases


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
class TerminalWidthsInTmux(unittest.TestCase):
    def test_the_cursor_moves_as_the_table_says(self):
        cases = load_table()
        self.assertGreater(len(cases), 20)
        tmp = scratch_dir("tui-widths-", "tmux.sock")
        sock = os.path.join(tmp, "tmux.sock")
        src = os.path.join(tmp, "texts")
        dst = os.path.join(tmp, "cells")
        with open(src, "w", encoding="ascii") as f:
            f.write("".join(text.hex() + "\n" for _, text, _ in cases))
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm-256color")
        env.pop("TMUX", None)
        probe = [sys.executable, os.path.join(HERE, "cursor_probe.py"), src, dst]
        try:
            subprocess.run(["tmux", "-S", sock, "-f", "/dev/null", "new-session", "-d", "-s", "w",
                            "-x", "200", "-y", "10", *probe], env=env, check=True)
            deadline = time.monotonic() + 60
            while not os.path.exists(dst):
                if time.monotonic() > deadline:
                    self.fail("the probe in tmux wrote no answer")
                time.sleep(0.05)
            with open(dst, encoding="ascii") as f:
                got = [int(x) for x in f.read().split()]
        finally:
            subprocess.run(["tmux", "-S", sock, "kill-server"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.rmtree(tmp, ignore_errors=True)
        self.assertEqual(len(got), len(cases))
        for (name, text, want), cells in zip(cases, got):
            with self.subTest(name=name, text=text.decode("utf-8")):
                self.assertEqual(cells, want)


if __name__ == "__main__":
    unittest.main()
