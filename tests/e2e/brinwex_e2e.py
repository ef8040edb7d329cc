"""Shared fixtures for end-to-end tests that run the built brinwex.

Each test gets a fresh temporary HOME and BRINWEX_CONFIG_DIR, a PATH that
starts with a folder for recording fakes, and helpers to run brinwex on
pipes or on a pseudo-terminal. Standard library only.
"""
import os
import pty
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

BIN = os.environ.get("BRINWEX_BIN", "")
SOURCE_DIR = os.environ.get("BRINWEX_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
FAKES_DIR = os.path.join(SOURCE_DIR, "tests", "fakes")
# The longest path of a unix socket every platform takes (macOS' address
# holds 104 bytes, the last a NUL); brinwex keeps the socket in its
# configuration directory to it too.
MAX_SOCKET_PATH = 103


def scratch_dir(prefix, deepest):
    """A new folder (tempfile.mkdtemp) for a test, which the test removes:
    under TMPDIR, unless the socket it will hold at the relative path
    `deepest` would not fit a socket address there (a long TMPDIR); then
    under /tmp, whose paths are short on every platform."""
    parent = tempfile.gettempdir()
    # mkdtemp adds 8 characters to the prefix.
    if len(os.path.join(parent, prefix + "x" * 8, deepest).encode()) > MAX_SOCKET_PATH:
        parent = "/tmp"
    return tempfile.mkdtemp(prefix=prefix, dir=parent)


def alive(pid):
    """Whether pid is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def stop_lock_holder(config_dir, timeout=60.0):
    """Stops a service named in config_dir's brinwexd.lock (a fake started
    by a fake launchctl: not the test's child) and waits until it has gone;
    it writes its log as it ends, so nothing lands in the folder once the
    test removes it."""
    try:
        with open(os.path.join(config_dir, "brinwexd.lock")) as f:
            pid = int(f.readline().strip())
        os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError):
        return
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and alive(pid):
        time.sleep(0.02)


class Result:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr

    def __repr__(self):
        return f"Result(status={self.status}, stdout={self.stdout!r}, stderr={self.stderr!r})"


class BrinwexTestCase(unittest.TestCase):
    """A temporary HOME and config dir per test, removed afterwards."""

    def setUp(self):
        if not BIN or not os.path.exists(BIN):
            self.fail("BRINWEX_BIN is not set to the built brinwex")
        # The deepest socket in it is the service's under the TMPDIR brinwex
        # gets (it uses it when the one in the configuration directory does
        # not fit). Removed in tearDown, or here when setUp fails.
        self.root = scratch_dir("bwx-e2e-", os.path.join("tmp", "brinwex", "brinwexd.sock"))
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "home")
        self.config_dir = os.path.join(self.root, "config")
        self.bin_dir = os.path.join(self.root, "bin")
        self.tmp_dir = os.path.join(self.root, "tmp")
        for d in (self.home, self.bin_dir, self.tmp_dir):
            os.makedirs(d)
        self.env = {
            "HOME": self.home,
            "BRINWEX_CONFIG_DIR": self.config_dir,
            "PATH": self.bin_dir + ":/usr/local/bin:/usr/bin:/bin",
            "TMPDIR": self.tmp_dir,
            "LANG": "C.UTF-8",
            "TERM": "xterm-256color",
        }
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if key in os.environ:
                self.env[key] = os.environ[key]

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def add_fake(self, name, script):
        """Writes an executable script `name` into the PATH folder."""
        path = os.path.join(self.bin_dir, name)
        with open(path, "w") as f:
            f.write(script)
        os.chmod(path, 0o755)
        return path

    def run_brinwex(self, *args, env=None, stdin=b"", timeout=120):
        """Runs brinwex on pipes; returns Result with bytes for both streams."""
        e = dict(self.env)
        if env:
            for k, v in env.items():
                if v is None:
                    e.pop(k, None)
                else:
                    e[k] = v
        p = subprocess.run([BIN, *args], input=stdin, capture_output=True, env=e, timeout=timeout)
        return Result(p.returncode, p.stdout, p.stderr)

    def run_brinwex_pty(self, *args, env=None, timeout=120, input_bytes=b""):
        """Runs brinwex with stdin/stdout/stderr on one pseudo-terminal.

        Returns Result whose stdout holds everything the terminal received.
        """
        e = dict(self.env)
        if env:
            for k, v in env.items():
                if v is None:
                    e.pop(k, None)
                else:
                    e[k] = v
        pid, fd = pty.fork()
        if pid == 0:  # child
            try:
                os.execve(BIN, [BIN, *args], e)
            finally:
                os._exit(127)
        if input_bytes:
            os.write(fd, input_bytes)
        out = b""
        deadline = time.time() + timeout
        while time.time() < deadline:
            r, _, _ = select.select([fd], [], [], 0.1)
            if r:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                out += chunk
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        code = os.waitstatus_to_exitcode(status)
        return Result(code, out.replace(b"\r\n", b"\n"), b"")

    def mode_of(self, path):
        return stat.S_IMODE(os.lstat(path).st_mode)
