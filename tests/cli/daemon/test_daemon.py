"""brinwex daemon start/stop/status end to end: the built brinwex against
programs installed on PATH as `brinwexd`, with the exit statuses and texts
that main's mapping gives."""
import json
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

from brinwex_e2e import BrinwexTestCase
from fakedaemon import install_as_brinwexd

# A brinwexd that only sleeps: a live process that runs brinwexd (a Python
# script started through its "#!" line) without any socket.
SLEEPER = """#!/usr/bin/env python3
import signal, sys, time
if "--ignore-term" in sys.argv:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
time.sleep(60)
"""


class DaemonCase(BrinwexTestCase):
    def setUp(self):
        super().setUp()
        os.makedirs(self.config_dir, mode=0o700, exist_ok=True)
        self.sock = os.path.join(self.config_dir, "brinwexd.sock")
        self.lock = os.path.join(self.config_dir, "brinwexd.lock")
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        super().tearDown()

    def spawn(self, argv):
        p = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def write_lock(self, pid):
        with open(self.lock, "w") as f:
            f.write(f"{pid}\n{self.sock}\n2026-01-01T00:00:00Z\n")

    def dead_socket(self):
        """A socket file with nobody listening, as a killed service leaves it."""
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(self.sock)
        s.close()

    def assertAlive(self, p):
        time.sleep(0.05)
        self.assertIsNone(p.poll(), "the process was signalled")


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
            capture_output=True, check=True)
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
            ["bash", "-c", 'source "$1"; source "$2"; COMP_WORDS=(brinwex ""); COMP_CWORD=1; _brinwex_daemon; '
                           'echo "${COMPREPLY[*]}"; COMP_WORDS=(brinwex org x); COMP_CWORD=2; _brinwex_daemon; '
                           'echo "${COMPREPLY[*]}"; COMP_WORDS=(brinwex daemon help s); COMP_CWORD=3; '
                           '_brinwex_daemon; echo "${COMPREPLY[*]}"', "bash", org, self.script("bash")],
            capture_output=True, check=True)
        self.assertEqual(out.stdout, b"org daemon\norg\nstart stop status\n")

    @unittest.skipUnless(shutil.which("zsh"), "zsh not installed")
    def test_zsh_completion(self):
        out = subprocess.run(
            ["zsh", "-c", 'source "$1"; __brinwex_daemon_candidates daemon stop --wait 1s --', "zsh",
             self.script("zsh")], capture_output=True, check=True)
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
            deadline = time.time() + 10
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
            ["fish", "-c", 'source $argv[1]; complete -C "brinwex daemon st"; complete -C "brinwex daemon start --w"',
             self.script("fish")], capture_output=True, check=True)
        self.assertEqual(out.stdout, b"start\tStart the brinwexd daemon\nstatus\tReport daemon status\n"
                                     b"stop\tStop the brinwexd daemon\n"
                                     b"--wait\tmax time to wait for daemon to become ready (default 10s)\n")

    def test_completion_rejects_arguments(self):
        r = self.run_brinwex("daemon", "completion", "bash", "extra")
        self.assertEqual(r.status, 1, r)
        self.assertIn(b'Error: unknown command "extra" for "daemon completion bash"\n', r.stderr)


class StopWithoutServiceTest(DaemonCase):
    def test_nothing_running(self):
        r = self.run_brinwex("daemon", "stop")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, b"brinwex daemon is not running\n", b""))

    def test_leftover_socket_of_a_dead_service_is_removed(self):
        self.dead_socket()
        r = self.run_brinwex("daemon", "stop")
        self.assertEqual((r.status, r.stdout), (0, b"brinwex daemon is not running\n"), r)
        self.assertFalse(os.path.lexists(self.sock))

    def test_a_file_at_the_socket_path_is_never_removed(self):
        with open(self.sock, "w") as f:
            f.write("precious\n")
        r = self.run_brinwex("daemon", "stop")
        self.assertEqual((r.status, r.stdout), (0, b"brinwex daemon is not running\n"), r)
        with open(self.sock) as f:
            self.assertEqual(f.read(), "precious\n")

    def test_dial_fails_while_the_locked_brinwexd_runs(self):
        path = self.add_fake("brinwexd", SLEEPER)
        p = self.spawn([path])
        time.sleep(0.2)
        self.write_lock(p.pid)
        self.dead_socket()
        r = self.run_brinwex("daemon", "stop")
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.stderr, b"Error: daemon: socket dial failed while daemon process is still running\n"
                                   b"daemon: socket dial failed while daemon process is still running\n")
        self.assertTrue(os.path.exists(self.sock))
        self.assertAlive(p)

    def test_force_kills_a_brinwexd_that_ignores_sigterm(self):
        path = self.add_fake("brinwexd", SLEEPER)
        p = self.spawn([path, "--ignore-term"])
        time.sleep(0.2)
        self.write_lock(p.pid)
        r = self.run_brinwex("daemon", "stop", "--force", "--wait", "2s")
        self.assertEqual((r.status, r.stdout), (0, f"brinwex daemon force-stopped (pid {p.pid})\n".encode()), r)
        self.assertEqual(p.wait(timeout=5), -signal.SIGKILL)
        self.assertFalse(os.path.exists(self.lock))

    def test_force_with_a_lock_naming_another_program_signals_nothing(self):
        # The lock's process id now belongs to a program that is not brinwexd.
        other = self.spawn([sys.executable, "-c", "import time; time.sleep(60)"])
        self.write_lock(other.pid)
        r = self.run_brinwex("daemon", "stop", "--force")
        self.assertEqual((r.status, r.stdout), (0, b"brinwex daemon is not running (stale lock removed)\n"), r)
        self.assertFalse(os.path.exists(self.lock))
        self.assertAlive(other)

    def test_force_with_a_dead_pid_removes_the_lock(self):
        p = self.spawn(["/bin/true"])
        p.wait()
        self.write_lock(p.pid)
        r = self.run_brinwex("daemon", "stop", "--force")
        self.assertEqual((r.status, r.stdout), (0, b"brinwex daemon is not running (stale lock removed)\n"), r)
        self.assertFalse(os.path.exists(self.lock))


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
                           capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 1, p)
        self.assertIn(b"cannot locate brinwexd binary", p.stderr)
        self.assertFalse(os.path.exists(marker))

    def test_service_that_exits_at_once(self):
        self.add_fake("brinwexd", "#!/bin/sh\nexit 1\n")
        r = self.run_brinwex("daemon", "start")
        self.assertEqual(r.status, 1, r)
        text = f"daemon process exited immediately; check logs in {self.config_dir}\n".encode()
        self.assertEqual(r.stderr, b"Error: " + text + text)

    def test_foreground_passes_the_log_level_and_returns_its_exit(self):
        self.add_fake("brinwexd", '#!/bin/sh\necho "args: $*"\necho "to stderr" >&2\nexit 3\n')
        r = self.run_brinwex("daemon", "start", "-f", "--log-level", "debug")
        self.assertEqual(r.status, 1, r)
        self.assertTrue(r.stdout.startswith(b"args: --log-level=debug\n"), r)
        self.assertEqual(r.stderr, b"to stderr\nError: exit status 3\nexit status 3\n")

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


class WithFakeServiceTest(DaemonCase):
    """The fake service installed on PATH as brinwexd, started and stopped by brinwex."""

    def setUp(self):
        super().setUp()
        self.program = install_as_brinwexd(self.bin_dir)
        self.started = []

    def tearDown(self):
        for pid in self.started + [self.lock_pid()]:
            if pid > 0:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        super().tearDown()

    def lock_pid(self):
        try:
            with open(self.lock) as f:
                return int(f.readline())
        except (OSError, ValueError):
            return 0

    def start(self, *flags, mode=None):
        env = {"FAKE_BRINWEXD_MODE": mode} if mode else None
        r = self.run_brinwex("daemon", "start", *flags, env=env)
        pid = self.lock_pid()
        if pid:
            self.started.append(pid)
        return r, pid

    def shutdown_requests(self):
        path = os.path.join(self.config_dir, "fake_brinwexd.frames.jsonl")
        with open(path) as f:
            frames = [json.loads(line) for line in f if line.strip()]
        return [e["frame"] for e in frames
                if e.get("dir") == "in" and e.get("frame") and e["frame"].get("method") == "shutdown"]

    def wait_gone(self, pid):
        deadline = time.time() + 5
        while time.time() < deadline:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().split(") ")[-1].startswith("Z"):
                        return
            except OSError:
                return
            time.sleep(0.02)
        self.fail(f"pid {pid} still runs")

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

    def test_stop_with_zero_grace_leaves_the_member_out(self):
        r, pid = self.start()
        self.assertEqual(r.status, 0, r)
        r = self.run_brinwex("daemon", "stop", "--grace", "0")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.shutdown_requests()[0]["params"], {"reason": "brinwex daemon stop"})

    def test_foreground_returns_when_the_service_exits(self):
        e = dict(self.env)
        p = subprocess.Popen([os.environ["BRINWEX_BIN"], "daemon", "start", "--foreground", "--log-level=debug"],
                             env=e, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        deadline = time.time() + 10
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
        self.assertEqual(p.wait(timeout=10), 0)

    def test_sigterm_fallback_when_shutdown_is_ignored(self):
        pid = self.serve_directly("ignore-shutdown")
        r = self.run_brinwex("daemon", "stop", "--wait", "200ms")
        self.assertEqual((r.status, r.stdout), (0, f"brinwex daemon stopped after SIGTERM (pid {pid})\n".encode()), r)
        self.wait_gone(pid)

    def serve_directly(self, mode):
        """Starts the installed brinwexd without brinwex (no second of probing first)."""
        self.spawn([self.program, "--mode", mode])
        deadline = time.time() + 10
        while not os.path.exists(self.sock) and time.time() < deadline:
            time.sleep(0.02)
        pid = self.lock_pid()
        self.assertGreater(pid, 0)
        return pid

    def test_drain_timeout_then_force(self):
        pid = self.serve_directly("ignore-sigterm")
        r = self.run_brinwex("daemon", "stop", "--wait", "0")
        self.assertEqual(r.status, 3, r)
        text = b"daemon: timed out waiting for daemon to drain"
        self.assertEqual(r.stderr, b"Error: " + text + b"\n" + text + b"\n")
        r = self.run_brinwex("daemon", "stop", "--force", "--wait", "2s")
        self.assertEqual((r.status, r.stdout), (0, f"brinwex daemon force-stopped (pid {pid})\n".encode()), r)
        self.assertFalse(os.path.exists(self.lock))
        self.assertTrue(os.path.exists(self.sock))  # force stop leaves the socket file

    def test_never_ready_is_a_silent_exit_3(self):
        r, pid = self.start("--wait", "300ms", mode="never-ready")
        self.assertEqual(r.status, 3, r)
        self.assertEqual(r.stderr, b"Error: daemon: timed out waiting for daemon to become ready\n")
        self.assertGreater(pid, 0)
        os.kill(pid, 0)  # still running

    def test_another_live_instance_holds_the_lock(self):
        holder = self.spawn([self.program, "--mode", "never-ready"])
        deadline = time.time() + 10
        while self.lock_pid() == 0 and time.time() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.lock_pid(), holder.pid)
        r = self.run_brinwex("daemon", "start")
        self.assertEqual(r.status, 2, r)
        # Only the library's line: main is silent for this one.
        self.assertEqual(r.stderr, b"Error: daemon: another brinwexd is running\n")
        self.assertAlive(holder)

    def test_stop_after_the_service_was_killed(self):
        r, pid = self.start()
        self.assertEqual(r.status, 0, r)
        os.kill(pid, signal.SIGKILL)
        self.wait_gone(pid)
        self.assertTrue(os.path.exists(self.sock))
        r = self.run_brinwex("daemon", "stop")
        self.assertEqual((r.status, r.stdout), (0, b"brinwex daemon is not running\n"), r)
        self.assertFalse(os.path.exists(self.sock))


class StatusTest(DaemonCase):
    def test_status_inactive_is_exit_1_with_usage(self):
        r = self.run_brinwex("daemon", "status", "extra", "words")
        self.assertEqual(r.status, 1, r)
        self.assertIn(b"Usage:\n  daemon status [flags]\n", r.stdout)
        self.assertNotIn(b"Error:", r.stderr)
        self.assertNotIn(b"brinwex inactive", r.stderr)


if __name__ == "__main__":
    unittest.main()
