"""brinwex daemon as a command tree, end to end: help, bad words and
flags, completion scripts in real shells, and `daemon status`."""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import time
import unittest

from daemon_case import DaemonCase


class CommandTreeTest(DaemonCase):
    def test_bare_daemon_prints_help_and_succeeds(self):
        r = self.run_brinwex("daemon")
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.stdout.startswith(b"Manage the brinwexd daemon lifecycle: start, status, and stop.\n\n"
                                            b"Usage:\n  daemon [command]\n"), r)
        for word in (b"start", b"stop", b"status", b"help", b"completion"):
            self.assertIn(b"\n  " + word + b" ", r.stdout)
        self.assertEqual(r.stderr, b"")

    def test_help_forms(self):
        for args in (("daemon", "start", "--help"), ("daemon", "start", "-h"), ("daemon", "help", "start")):
            r = self.run_brinwex(*args)
            self.assertEqual(r.status, 0, r)
            self.assertIn(b"Usage:\n  daemon start [flags]\n", r.stdout)
            self.assertIn(b"  -f, --foreground ", r.stdout)
            self.assertIn(b"      --log-level string   log level: debug, info, warn, error (default \"info\")\n",
                          r.stdout)

    def test_unknown_subcommand(self):
        r = self.run_brinwex("daemon", "strat")
        self.assertEqual(r.status, 1, r)
        text = b'unknown command "strat" for "daemon"\n\nDid you mean this?\n\tstart\n'
        self.assertEqual(r.stderr, b"Error: " + text + b"\nRun 'daemon --help' for usage.\n" + text + b"\n")
        self.assertEqual(r.stdout, b"")

    def test_bad_flags_print_error_then_usage(self):
        cases = [
            (("daemon", "start", "--bogus"), b"unknown flag: --bogus"),
            (("daemon", "stop", "--wait", "soon"),
             b'invalid argument "soon" for "--wait" flag: time: invalid duration "soon"'),
            (("daemon", "stop", "--force=maybe"),
             b'invalid argument "maybe" for "--force" flag: strconv.ParseBool: parsing "maybe": invalid syntax'),
        ]
        for args, text in cases:
            r = self.run_brinwex(*args)
            self.assertEqual(r.status, 1, r)
            # The library's line, then main's.
            self.assertEqual(r.stderr, b"Error: " + text + b"\n" + text + b"\n")
            self.assertTrue(r.stdout.startswith(b"Usage:\n  daemon " + args[1].encode() + b" [flags]\n"), r)

    def test_completion_scripts(self):
        for shell in ("bash", "zsh", "fish"):
            r = self.run_brinwex("daemon", "completion", shell)
            self.assertEqual(r.status, 0, r)
            self.assertIn(shell.encode() + b" completion for brinwex daemon", r.stdout)
        script = os.path.join(self.root, "daemon.bash")
        with open(script, "wb") as f:
            f.write(self.run_brinwex("daemon", "completion", "bash").stdout)
        out = subprocess.run(
            ["bash", "-c", 'source "$1"; COMP_WORDS=(brinwex daemon st); COMP_CWORD=2; _brinwex_daemon; '
                           'echo "${COMPREPLY[*]}"; COMP_WORDS=(brinwex daemon stop --g); COMP_CWORD=3; '
                           '_brinwex_daemon; echo "${COMPREPLY[*]}"', "bash", script],
            capture_output=True, check=True, env=self.env)
        self.assertEqual(out.stdout, b"start stop status\n--grace\n")

    def script(self, shell):
        path = os.path.join(self.root, "daemon." + shell)
        with open(path, "wb") as f:
            f.write(self.run_brinwex("daemon", "completion", shell).stdout)
        return path

    def test_bash_completion_keeps_another_trees_completion(self):
        org = os.path.join(self.root, "org.bash")
        with open(org, "w") as f:
            f.write("_brinwex_org() { COMPREPLY=(org); }\ncomplete -F _brinwex_org brinwex\n")
        out = subprocess.run(
            ["bash", "--norc", "--noprofile", "-c",
             'source "$1"; source "$2"; COMP_WORDS=(brinwex ""); COMP_CWORD=1; _brinwex; '
             'echo "${COMPREPLY[*]}"; COMP_WORDS=(brinwex org x); COMP_CWORD=2; _brinwex; '
             'echo "${COMPREPLY[*]}"; COMP_WORDS=(brinwex daemon help s); COMP_CWORD=3; '
             '_brinwex; echo "${COMPREPLY[*]}"', "bash", org, self.script("bash")],
            capture_output=True, check=True, env=self.env)
        self.assertEqual(out.stdout, b"org daemon\norg\nstart stop status\n")

    @unittest.skipUnless(shutil.which("zsh"), "zsh not installed")
    def test_zsh_completion(self):
        out = subprocess.run(
            ["zsh", "-f", "-c", 'source "$1"; __brinwex_daemon_candidates daemon stop --wait 1s --', "zsh",
             self.script("zsh")], capture_output=True, check=True, env=self.env)
        self.assertIn(b"--force:skip graceful drain", out.stdout)
        self.assertIn(b"--grace:drain window", out.stdout)
        self.assertNotIn(b"start:", out.stdout)

    @unittest.skipUnless(shutil.which("zsh"), "zsh not installed")
    def test_zsh_completion_in_an_interactive_shell(self):
        """The script through zsh's completion system, as a user at a prompt sees it."""
        script = self.script("zsh")
        pid, fd = pty.fork()
        if pid == 0:
            os.execvpe("zsh", ["zsh", "-f", "-i"], dict(self.env, HOME=self.home, ZDOTDIR=self.home))
        try:
            os.write(fd, f'autoload -U compinit; compinit -u -D; source {script}\n'.encode())
            os.write(fd, b"brinwex daemon st\t\t")
            seen = b""
            deadline = time.time() + 60
            while time.time() < deadline and b"Stop the brinwexd daemon" not in seen:
                r, _, _ = select.select([fd], [], [], 0.1)
                if r:
                    seen += os.read(fd, 65536)
            plain = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", seen)
            for line in (b"start   -- Start the brinwexd daemon", b"status  -- Report daemon status",
                         b"stop    -- Stop the brinwexd daemon"):
                self.assertIn(line, plain)
            self.assertNotIn(b"completion  --", plain)
        finally:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(fd)

    @unittest.skipUnless(shutil.which("fish"), "fish not installed")
    def test_fish_completion(self):
        out = subprocess.run(
            ["fish", "--no-config", "-c",
             'source $argv[1]; complete -C "brinwex daemon st"; complete -C "brinwex daemon start --w"',
             self.script("fish")], capture_output=True, check=True, env=self.env)
        self.assertEqual(out.stdout, b"start\tStart the brinwexd daemon\nstatus\tReport daemon status\n"
                                     b"stop\tStop the brinwexd daemon\n"
                                     b"--wait\tmax time to wait for daemon to become ready (default 10s)\n")

    def test_completion_rejects_arguments(self):
        r = self.run_brinwex("daemon", "completion", "bash", "extra")
        self.assertEqual(r.status, 1, r)
        self.assertIn(b'Error: unknown command "extra" for "daemon completion bash"\n', r.stderr)


class StatusTest(DaemonCase):
    def test_status_inactive_is_exit_1_with_usage(self):
        r = self.run_brinwex("daemon", "status", "extra", "words")
        self.assertEqual(r.status, 1, r)
        self.assertIn(b"Usage:\n  daemon status [flags]\n", r.stdout)
        self.assertNotIn(b"Error:", r.stderr)
        self.assertNotIn(b"brinwex inactive", r.stderr)


if __name__ == "__main__":
    unittest.main()
