"""brinwex daemon start end to end without a service that answers: no
program to start, PATH rules, a service that exits or never gets ready,
and the foreground form."""
import os
import signal
import subprocess
import unittest

from daemon_case import SLEEPER, DaemonCase


class StartWithoutServiceTest(DaemonCase):
    def test_no_brinwexd_anywhere(self):
        r = self.run_brinwex("daemon", "start", env={"PATH": self.bin_dir})
        self.assertEqual(r.status, 1, r)
        self.assertIn(b'Error: cannot locate brinwexd binary: exec: "brinwexd": executable file not found in $PATH\n',
                      r.stderr)

    def test_relative_path_entries_are_not_searched(self):
        # A brinwexd in the working directory, reachable only through "" or "." on PATH.
        work = os.path.join(self.root, "work")
        os.makedirs(work)
        marker = os.path.join(self.root, "ran")
        with open(os.path.join(work, "brinwexd"), "w") as f:
            f.write(f"#!/bin/sh\ntouch {marker}\n")
        os.chmod(os.path.join(work, "brinwexd"), 0o755)
        e = dict(self.env, PATH=":.:" + self.bin_dir)
        p = subprocess.run([os.environ["BRINWEX_BIN"], "daemon", "start", "--wait", "100ms"], cwd=work, env=e,
                           capture_output=True, timeout=120)
        self.assertEqual(p.returncode, 1, p)
        self.assertIn(b"cannot locate brinwexd binary", p.stderr)
        self.assertFalse(os.path.exists(marker))

    def test_service_that_exits_at_once(self):
        self.add_fake("brinwexd", "#!/bin/sh\nexit 1\n")
        r = self.run_brinwex("daemon", "start")
        self.assertEqual(r.status, 1, r)
        text = f"daemon process exited immediately; check logs in {self.config_dir}\n".encode()
        self.assertEqual(r.stderr, b"Error: " + text + text)

    def test_service_that_exits_during_the_wait_ends_it_at_once(self):
        # Alive at the first look after 300 ms, gone soon after: the wait
        # ends with the child, not after its whole limit.
        self.add_fake("brinwexd", "#!/bin/sh\nsleep 1\nexit 1\n")
        r = self.run_brinwex("daemon", "start", "--wait", "25s", timeout=120)
        self.assertEqual(r.status, 1, r)
        text = f"daemon process exited immediately; check logs in {self.config_dir}\n".encode()
        self.assertEqual(r.stderr, b"Error: " + text + text)

    def test_foreground_passes_the_log_level_and_returns_its_exit(self):
        self.add_fake("brinwexd", '#!/bin/sh\necho "args: $*"\necho "to stderr" >&2\nexit 3\n')
        r = self.run_brinwex("daemon", "start", "-f", "--log-level", "debug")
        self.assertEqual(r.status, 1, r)
        self.assertTrue(r.stdout.startswith(b"args: --log-level=debug\n"), r)
        self.assertEqual(r.stderr, b"to stderr\nError: exit status 3\nexit status 3\n")

    def test_foreground_shorthand_with_a_value(self):
        self.add_fake("brinwexd", '#!/bin/sh\necho "args: $*"\n')
        r = self.run_brinwex("daemon", "start", "-f=true")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, b"args: --log-level=info\n", b""), r)
        # -f=false starts it in the background: it prints nothing, exits at once.
        r = self.run_brinwex("daemon", "start", "-f=false")
        self.assertEqual(r.status, 1, r)
        self.assertIn(b"daemon process exited immediately", r.stderr)

    def test_arguments_are_never_shell_words(self):
        marker = os.path.join(self.root, "injected")
        self.add_fake("brinwexd", '#!/bin/sh\nprintf "%s\\n" "$@"\n')
        level = f"info; touch {marker}; $(touch {marker})"
        r = self.run_brinwex("daemon", "start", "--foreground", "--log-level", level)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, b"--log-level=" + level.encode() + b"\n")
        self.assertFalse(os.path.exists(marker))

    def test_ready_timeout_is_silent_exit_3(self):
        self.add_fake("brinwexd", SLEEPER)
        r = self.run_brinwex("daemon", "start", "--wait", "300ms")
        self.assertEqual(r.status, 3, r)
        self.assertEqual(r.stdout.split(b"\n")[0], b"Usage:")
        # The library's line only; main stays silent.
        self.assertEqual(r.stderr, b"Error: daemon: timed out waiting for daemon to become ready\n")
        # The child keeps running, detached in a session of its own.
        out = subprocess.run(["pgrep", "-f", os.path.join(self.bin_dir, "brinwexd")], capture_output=True)
        pids = [int(x) for x in out.stdout.split()]
        self.assertTrue(pids, "the service was stopped")
        for pid in pids:
            self.assertEqual(os.getsid(pid), pid)
            os.kill(pid, signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()
