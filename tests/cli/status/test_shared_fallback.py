"""With no HOME and no BRINWEX_CONFIG_DIR the configuration directory falls
back to "brinwex" under the shared temporary directory, where another local
user may have put it first. brinwex claims it privately or refuses it: no
log through a planted link, no config.toml written into someone else's
directory, no status read from it."""
import os
import socket
import unittest

from brinwex_e2e import BrinwexTestCase

INACTIVE = "brinwex inactive \u2014 run `brinwex` in terminal\n".encode()


class SharedFallbackCase(BrinwexTestCase):
    def setUp(self):
        super().setUp()
        # Nothing but TMPDIR says where to go: the shared fallback.
        self.no_home = {"HOME": None, "BRINWEX_CONFIG_DIR": None, "XDG_CONFIG_HOME": None}
        os.chmod(self.tmp_dir, 0o1777)
        self.shared = os.path.join(self.tmp_dir, "brinwex")
        self.target = os.path.join(self.root, "victim-file")
        self.sockets = []

    def tearDown(self):
        for s in self.sockets:
            s.close()
        super().tearDown()

    @staticmethod
    def read(path):
        with open(path) as f:
            return f.read()

    def plant(self, mode=0o755, owner=None):
        """The directory as another user would leave it: a log linked to a
        file of their choosing, a config and a listening socket."""
        os.makedirs(self.shared)
        os.symlink(self.target, os.path.join(self.shared, "brinwex-tui.log"))
        with open(os.path.join(self.shared, "config.toml"), "w") as f:
            f.write("schema_version = 1\n")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(os.path.join(self.shared, "brinwexd.sock"))
        s.listen(1)
        self.sockets.append(s)
        os.chmod(self.shared, mode)
        if owner is not None:
            os.chown(self.shared, owner, owner)
            os.lchown(os.path.join(self.shared, "brinwexd.sock"), owner, owner)

    def test_missing_fallback_is_created_private_and_used(self):
        r = self.run_brinwex("off", env=self.no_home)
        self.assertEqual(r.status, 0, r)
        st = os.lstat(self.shared)
        self.assertEqual(st.st_uid, os.geteuid())
        self.assertEqual(st.st_mode & 0o077, 0)
        self.assertTrue(os.path.exists(os.path.join(self.shared, "config.toml")))
        self.assertTrue(os.path.isfile(os.path.join(self.shared, "brinwex-tui.log")))

    def test_log_is_never_opened_through_a_link(self):
        os.makedirs(self.shared, mode=0o700)
        os.symlink(self.target, os.path.join(self.shared, "brinwex-tui.log"))
        r = self.run_brinwex("status", env=self.no_home)
        self.assertEqual((r.status, r.stdout), (1, INACTIVE), r)
        self.assertFalse(os.path.lexists(self.target))

    def check_refused(self):
        r = self.run_brinwex("status", env=self.no_home)
        self.assertEqual((r.status, r.stdout, r.stderr), (1, INACTIVE, b""), r)
        self.assertFalse(os.path.lexists(self.target))

        before = self.read(os.path.join(self.shared, "config.toml"))
        r = self.run_brinwex("on", env=self.no_home)
        self.assertEqual(r.status, 1, r)
        self.assertIn(f'config: "{self.shared}": '.encode(), r.stderr)
        self.assertEqual(self.read(os.path.join(self.shared, "config.toml")), before)
        self.assertEqual(sorted(os.listdir(self.shared)), ["brinwex-tui.log", "brinwexd.sock", "config.toml"])
        self.assertFalse(os.path.lexists(self.target))

        r = self.run_brinwex("debug", env=self.no_home)
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"config_dir_error=", r.stdout)
        self.assertFalse(os.path.lexists(self.target))

    def test_fallback_writable_by_others_is_refused(self):
        self.plant(mode=0o777)
        self.check_refused()

    def test_fallback_of_another_user_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("only root can give a directory to another user")
        self.plant(mode=0o755, owner=4242)
        self.check_refused()


if __name__ == "__main__":
    unittest.main()
