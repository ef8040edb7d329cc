"""Special files where brinwex expects a small regular file.

A FIFO must never hang a command, a link to /dev/zero must not grow memory,
and a directory or device is reported as what it is. Each command runs with
a deadline far above its normal run time, so a hang fails the test.
"""
import json
import os
import socket
import sys
import unittest

from brinwex_e2e import BrinwexTestCase

DEADLINE = 60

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
        elif kind == "directory":
            os.mkdir(path)
        else:
            raise ValueError(kind)

    def remove(self, path):
        if os.path.isdir(path) and not os.path.islink(path):
            os.rmdir(path)
        elif os.path.lexists(path):
            os.unlink(path)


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
