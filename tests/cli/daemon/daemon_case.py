"""What the daemon end-to-end tests share: a temporary configuration
directory with the socket and lock paths, helpers for processes, lock files
and dead sockets, and the fake service installed on PATH as `brinwexd`."""
import json
import os
import signal
import socket
import subprocess
import time

from brinwex_e2e import BIN, FAKES_DIR, BrinwexTestCase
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

    def await_script(self, p):
        """Waits until p runs its "#!" interpreter (env has exec'd python)."""
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                if os.path.basename(os.readlink(f"/proc/{p.pid}/exe")).startswith("python"):
                    return
            except OSError:
                pass
            time.sleep(0.01)
        self.fail(f"pid {p.pid} never ran its interpreter")

    def write_lock(self, pid):
        with open(self.lock, "w") as f:
            f.write(f"{pid}\n{self.sock}\n2026-01-01T00:00:00Z\n")

    def dead_socket(self):
        """A socket file with nobody listening, as a killed service leaves it."""
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(self.sock)
        s.close()

    def assertAlive(self, p):
        """p runs and no signal waits for it. Called after brinwex has
        ended: a signal it sent has either been acted on (p has ended) or
        is still pending, so no pause is needed to see it."""
        self.assertIsNone(p.poll(), "the process was signalled")
        with open(f"/proc/{p.pid}/status") as f:
            status = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
        self.assertFalse(status["State"].startswith(("Z", "X")), "the process has ended")
        self.assertEqual((int(status["SigPnd"], 16), int(status["ShdPnd"], 16)), (0, 0), "a signal is pending")


class FakeServiceCase(DaemonCase):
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

    def await_lock_pid(self, timeout=60.0):
        """The pid in the lock file once the service has written it (a
        service started on a busy machine may write it after brinwex has
        given up waiting for it); 0 when it never does."""
        deadline = time.time() + timeout
        pid = self.lock_pid()
        while not pid and time.time() < deadline:
            time.sleep(0.02)
            pid = self.lock_pid()
        if pid and pid not in self.started:
            self.started.append(pid)
        return pid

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
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().split(") ")[-1].startswith("Z"):
                        return
            except OSError:
                return
            time.sleep(0.02)
        self.fail(f"pid {pid} still runs")

    def answers(self):
        """The socket accepts a connection (bound and listening)."""
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(self.sock)
            return True
        except OSError:
            return False
        finally:
            s.close()

    def wait_refused(self):
        """Waits until the socket refuses connections (nothing holds it
        open any longer)."""
        deadline = time.time() + 60
        while self.answers() and time.time() < deadline:
            time.sleep(0.05)
        self.assertFalse(self.answers(), "the socket still accepts connections")

    def serve_directly(self, mode, program=None):
        """Starts the installed brinwexd (or another program) without brinwex
        (no second of probing first) and waits until it answers."""
        self.spawn([program or self.program, "--mode", mode])
        deadline = time.time() + 60
        while not self.answers() and time.time() < deadline:
            time.sleep(0.02)
        self.assertTrue(self.answers(), "the service never answered")
        pid = self.lock_pid()
        self.assertGreater(pid, 0)
        return pid

    def serve_misnamed(self, mode):
        """The fake service run as tests/fakes/fake_brinwexd: a service whose
        executable is not called brinwexd (as a symlink, a versioned binary
        or a wrapper would be)."""
        return self.serve_directly(mode, program=os.path.join(FAKES_DIR, "fake_brinwexd"))

    def read_log(self):
        with open(os.path.join(self.config_dir, "brinwex-tui.log"), "rb") as f:
            return f.read()

    def run_brinwex_to(self, stdout, *args):
        """Runs brinwex with standard output on the given file, or closed
        when stdout is None; returns (status, stderr)."""
        out = subprocess.DEVNULL if stdout is None else stdout
        closer = (lambda: os.close(1)) if stdout is None else None
        p = subprocess.run([BIN, *args], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                           env=self.env, timeout=60, preexec_fn=closer)
        return p.returncode, p.stderr
