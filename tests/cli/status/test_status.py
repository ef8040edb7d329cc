"""`brinwex status`, `on`/`off` and `ca-path` as a user runs them."""
import os
import socket
import unittest

from brinwex_e2e import BrinwexTestCase

ACTIVE = b"brinwex active\n"
INACTIVE = "brinwex inactive \u2014 run `brinwex` in terminal\n".encode()
ACTIVATED = ("brinwex activated \u2014 new agent sessions route through the local proxy "
             "(running sessions unchanged).\n").encode()
DEACTIVATED = ("brinwex deactivated \u2014 new agent sessions run directly against Anthropic "
               "(running sessions unchanged). Re-enable with `brinwex on`.\n").encode()

BRAND = b"\x1b[38;5;141mbrinwex\x1b[0m"
GREEN = b"\x1b[38;5;46m"
RED = b"\x1b[38;5;196m"
RESET = b"\x1b[0m"


def default_file(compressor):
    return (
        "schema_version = 1\n"
        "\n"
        "[ui]\n"
        "last_active_tab = \"dashboard\"\n"
        "last_stats_window = \"today\"\n"
        "\n"
        "[proxy]\n"
        "listen_port = 0\n"
        "cache_stale_after_ms = 3000\n"
        "\n"
        "[daemon]\n"
        "watchdog_enabled = true\n"
        "\n"
        "[agents.claude-code.engines]\n"
        f"compressor = {'true' if compressor else 'false'}\n"
    )


class StatusCase(BrinwexTestCase):
    def setUp(self):
        super().setUp()
        os.makedirs(self.config_dir, mode=0o700)
        self.sock_path = os.path.join(self.config_dir, "brinwexd.sock")
        self.config_path = os.path.join(self.config_dir, "config.toml")
        self.sockets = []

    def tearDown(self):
        for s in self.sockets:
            s.close()
        super().tearDown()

    def listen(self, path):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(path)
        s.listen(1)
        self.sockets.append(s)
        return s

    def write_config(self, text):
        with open(self.config_path, "w") as f:
            f.write(text)

    def read_config(self):
        with open(self.config_path) as f:
            return f.read()


class TestStatus(StatusCase):
    def test_no_socket_is_inactive(self):
        r = self.run_brinwex("status")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stdout, INACTIVE)
        self.assertEqual(r.stderr, b"")

    def test_socket_and_default_config_is_active(self):
        self.listen(self.sock_path)
        r = self.run_brinwex("status", "ignored", "--args")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, ACTIVE)
        self.assertFalse(os.path.exists(self.config_path), "status must not create config.toml")

    def test_socket_file_kinds(self):
        target = os.path.join(self.root, "real.sock")
        self.listen(target)
        cases = [
            ("regular file", lambda p: open(p, "w").close(), 1),
            ("directory", os.mkdir, 1),
            ("dangling symlink", lambda p: os.symlink(os.path.join(self.root, "nowhere"), p), 1),
            ("symlink to a socket", lambda p: os.symlink(target, p), 0),
        ]
        for name, make, want in cases:
            with self.subTest(name):
                make(self.sock_path)
                try:
                    r = self.run_brinwex("status")
                    self.assertEqual(r.status, want, r)
                    self.assertEqual(r.stdout, ACTIVE if want == 0 else INACTIVE)
                finally:
                    if os.path.isdir(self.sock_path) and not os.path.islink(self.sock_path):
                        os.rmdir(self.sock_path)
                    else:
                        os.unlink(self.sock_path)

    @unittest.skipUnless(os.geteuid() == 0, "making a socket of another user needs root (as CI runs)")
    def test_socket_of_another_user_is_inactive(self):
        # A shared TMPDIR holds the socket when the configuration path is
        # long; a socket another user put there is not our service.
        long_dir = os.path.join(self.root, "d" * 100)
        os.makedirs(long_dir)
        shared = os.path.join(self.tmp_dir, "brinwex")
        os.makedirs(shared)
        sock = os.path.join(shared, "brinwexd.sock")
        self.listen(sock)
        env = {"BRINWEX_CONFIG_DIR": long_dir}
        r = self.run_brinwex("status", env=env)
        self.assertEqual((r.status, r.stdout), (0, ACTIVE), r)
        os.chown(sock, 65534, 65534)
        r = self.run_brinwex("status", env=env)
        self.assertEqual((r.status, r.stdout), (1, INACTIVE), r)
        # Through a link planted at our own path, too.
        os.symlink(sock, self.sock_path)
        r = self.run_brinwex("status")
        self.assertEqual((r.status, r.stdout), (1, INACTIVE), r)

    def test_config_decides_when_the_socket_is_there(self):
        self.listen(self.sock_path)
        cases = [
            ("corrupt file counts as on", "schema_version = = 1\n", 0),
            ("other schema counts as on", "schema_version = 2\n", 0),
            ("no claude-code entry", "schema_version = 1\n[agents.codex]\nengines.compressor = false\n", 0),
            ("entry without engines", "schema_version = 1\n[agents.claude-code]\nengines_disabled = true\n", 0),
            ("engines without compressor", "schema_version = 1\n[agents.claude-code.engines]\ncache = false\n", 0),
            ("compressor off", "schema_version = 1\n[agents.claude-code.engines]\ncompressor = false\n", 1),
            ("compressor on", "schema_version = 1\n[agents.claude-code.engines]\ncompressor = true\n", 0),
        ]
        for name, text, want in cases:
            with self.subTest(name):
                self.write_config(text)
                r = self.run_brinwex("status")
                self.assertEqual(r.status, want, r)

    def test_socket_absent_does_not_read_config(self):
        # A FIFO would block any reader: status must answer without opening it.
        os.mkfifo(self.config_path)
        r = self.run_brinwex("status", timeout=120)
        self.assertEqual(r.status, 1, r)

    def test_environment_socket_wins(self):
        other = os.path.join(self.root, "other.sock")
        self.listen(other)
        r = self.run_brinwex("status", env={"BRINWEX_DAEMON_SOCKET": other})
        self.assertEqual(r.status, 0, r)
        self.listen(self.sock_path)
        r = self.run_brinwex("status", env={"BRINWEX_DAEMON_SOCKET": os.path.join(self.root, "missing.sock")})
        self.assertEqual(r.status, 1, r)

    def test_published_socket_path_is_not_read(self):
        other = os.path.join(self.root, "published.sock")
        self.listen(other)
        with open(os.path.join(self.config_dir, "brinwexd.sock.path"), "w") as f:
            f.write(other)
        r = self.run_brinwex("status")
        self.assertEqual(r.status, 1, r)

    def test_long_config_dir_uses_the_temporary_socket(self):
        long_dir = os.path.join(self.root, "d" * 100)
        os.makedirs(long_dir)
        os.makedirs(os.path.join(self.tmp_dir, "brinwex"))
        self.listen(os.path.join(self.tmp_dir, "brinwex", "brinwexd.sock"))
        r = self.run_brinwex("status", env={"BRINWEX_CONFIG_DIR": long_dir})
        self.assertEqual(r.status, 0, r)

    def test_colour_only_on_a_terminal_without_no_color(self):
        self.listen(self.sock_path)
        r = self.run_brinwex_pty("status")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, BRAND + b" " + GREEN + b"active" + RESET + b"\n")
        r = self.run_brinwex_pty("status", env={"NO_COLOR": ""})
        self.assertEqual(r.stdout, BRAND + b" " + GREEN + b"active" + RESET + b"\n")
        r = self.run_brinwex_pty("status", env={"NO_COLOR": "1"})
        self.assertEqual(r.stdout, ACTIVE)
        os.unlink(self.sock_path)
        r = self.run_brinwex_pty("status")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stdout, BRAND + b" " + RED + b"inactive" + RESET +
                         " \u2014 run `brinwex` in terminal\n".encode())


class TestToggle(StatusCase):
    def test_off_then_on_without_a_file(self):
        self.listen(self.sock_path)
        r = self.run_brinwex("off")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, DEACTIVATED)
        self.assertEqual(r.stderr, b"")
        self.assertEqual(self.read_config(), default_file(False))
        self.assertEqual(self.mode_of(self.config_path), 0o644)
        self.assertEqual(sorted(os.listdir(self.config_dir)),
                         ["brinwex-tui.log", "brinwexd.sock", "config.toml"])

        r = self.run_brinwex("status")
        self.assertEqual((r.status, r.stdout), (1, INACTIVE))

        r = self.run_brinwex("activate")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, ACTIVATED)
        self.assertEqual(self.read_config(), default_file(True))
        r = self.run_brinwex("status")
        self.assertEqual((r.status, r.stdout), (0, ACTIVE))

        r = self.run_brinwex("deactivate")
        self.assertEqual((r.status, r.stdout), (0, DEACTIVATED))

    def test_help_anywhere_changes_nothing(self):
        # `brinwex off --help` asks what off does; it must not switch.
        self.write_config("schema_version = 1\n[agents.claude-code.engines]\ncompressor = true\n")
        before = self.read_config()
        cases = [(["off", "--help"], "off", "Instantly bypass"), (["on", "-h"], "on", "Re-enable"),
                 (["deactivate", "now", "-h"], "deactivate", "Instantly bypass"),
                 (["activate", "x", "--help", "y"], "activate", "Re-enable"), (["off", "-help"], "off", "Instantly"),
                 # With a value: still a help request to the flag parser.
                 (["off", "--help=true"], "off", "Instantly"), (["off", "-h=t"], "off", "Instantly"),
                 (["deactivate", "--help=1"], "deactivate", "Instantly"), (["on", "-help=false"], "on", "Re-enable"),
                 (["activate", "now", "--h="], "activate", "Re-enable")]
        for args, word, what in cases:
            with self.subTest(args=args):
                r = self.run_brinwex(*args)
                self.assertEqual(r.status, 0, r)
                out = r.stdout.decode()
                self.assertTrue(out.startswith("usage: brinwex %s " % word), out)
                self.assertIn("\n\n" + what, out)
                self.assertEqual(r.stderr, b"")
                self.assertEqual(self.read_config(), before)
        self.assertEqual(sorted(os.listdir(self.config_dir)), ["brinwex-tui.log", "config.toml"])

    def test_toggle_keeps_other_settings(self):
        self.write_config(
            "schema_version = 1\n"
            "[ui]\nlast_active_tab = \"engines\"\n"
            "[proxy]\nintercept = \"off\"\nlisten_port = 7878\n"
            "[daemon] # the user's choice\nwatchdog_enabled = false\n"
            "[agents.claude-code]\nengines_disabled = true\n"
            "[agents.claude-code.engines]\ncache = true\ncompressor = true\n"
            "[agents.claude-code.engine_overrides.compressor]\nlevel = 3\n"
            "[agents.codex.engines]\ncompressor = true\n")
        r = self.run_brinwex("off")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.read_config(),
                         "schema_version = 1\n"
                         "\n"
                         "[ui]\n"
                         "last_active_tab = \"engines\"\n"
                         "last_stats_window = \"today\"\n"
                         "\n"
                         "[proxy]\n"
                         "listen_port = 7878\n"
                         "cache_stale_after_ms = 3000\n"
                         "intercept = \"off\"\n"
                         "\n"
                         "[daemon]\n"
                         "watchdog_enabled = false\n"
                         "\n"
                         "[agents.claude-code]\n"
                         "engines_disabled = true\n"
                         "\n"
                         "[agents.claude-code.engines]\n"
                         "cache = true\n"
                         "compressor = false\n"
                         "\n"
                         "[agents.claude-code.engine_overrides.compressor]\n"
                         "level = 3\n"
                         "\n"
                         "[agents.codex.engines]\n"
                         "compressor = true\n")

    def test_entry_without_engines_table_is_replaced(self):
        self.write_config(
            "schema_version = 1\n"
            "[agents.claude-code]\nengines_disabled = true\n"
            "[agents.claude-code.engine_overrides.compressor]\nlevel = 3\n")
        r = self.run_brinwex("off")
        self.assertEqual(r.status, 0, r)
        text = self.read_config()
        self.assertTrue(text.endswith("[daemon]\nwatchdog_enabled = true\n\n"
                                      "[agents.claude-code.engines]\ncompressor = false\n"), text)
        self.assertNotIn("override", text)
        self.assertNotIn("engines_disabled", text)

    def test_file_that_does_not_load_is_kept_as_backup(self):
        cases = [
            ("corrupt", b"schema_version = = 1\n\xff"),
            ("other schema version", b"schema_version = 2\n[agents.claude-code.engines]\ncompressor = true\n"),
            ("empty", b""),
        ]
        for name, old in cases:
            with self.subTest(name):
                bak = self.config_path + ".bak"
                with open(bak, "wb") as f:
                    f.write(b"an older backup\n")
                with open(self.config_path, "wb") as f:
                    f.write(old)
                r = self.run_brinwex("off")
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.stdout, DEACTIVATED)
                self.assertEqual(self.read_config(), default_file(False))
                with open(bak, "rb") as f:
                    self.assertEqual(f.read(), old)
                self.assertIn(bak.encode(), r.stderr)
                self.assertTrue(r.stderr.startswith(b"brinwex: "), r.stderr)
                leftovers = [n for n in os.listdir(self.config_dir) if n.endswith(".tmp")]
                self.assertEqual(leftovers, [])

    def test_crafted_file_is_a_corrupt_file_not_a_crash(self):
        # Each once crashed toml++ or the override walk (deep nesting) or
        # reached undefined behaviour in toml++ (odd characters).
        overrides = "schema_version = 1\n[agents.claude-code.engine_overrides.x]\n"
        cases = [
            ("20,000 dotted key parts", overrides + ".".join(["a"] * 20000) + " = 1\n"),
            ("30,000 dotted key parts", overrides + ".".join(["a"] * 30000) + " = 1\n"),
            ("deep table header", "schema_version = 1\n[" + ".".join(["a"] * 30000) + "]\n"),
            ("U+FEFE at the start", "\ufefeschema_version = 1\n"),
            ("NUL in a table header", "schema_version = 1\n[\0]\n"),
        ]
        self.listen(self.sock_path)
        for name, text in cases:
            with self.subTest(name):
                self.write_config(text)
                r = self.run_brinwex("status")
                self.assertEqual((r.status, r.stdout, r.stderr), (0, ACTIVE, b""))
                r = self.run_brinwex("off")
                self.assertEqual((r.status, r.stdout), (0, DEACTIVATED), r)
                self.assertEqual(self.read_config(), default_file(False))
                r = self.run_brinwex("status")
                self.assertEqual((r.status, r.stdout), (1, INACTIVE))

    def test_unreadable_file_is_kept_as_backup(self):
        # A directory where config.toml belongs cannot be read (tests run as
        # root, so permissions would not stop a read).
        os.mkdir(self.config_path)
        with open(os.path.join(self.config_path, "inside"), "w") as f:
            f.write("x")
        r = self.run_brinwex("on")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.read_config(), default_file(True))
        self.assertTrue(os.path.isfile(os.path.join(self.config_path + ".bak", "inside")))
        self.assertIn(b"config.toml.bak", r.stderr)

    def test_valid_file_leaves_no_backup(self):
        self.write_config("schema_version = 1\n")
        r = self.run_brinwex("off")
        self.assertEqual((r.status, r.stderr), (0, b""))
        self.assertFalse(os.path.exists(self.config_path + ".bak"))

    def test_unwritable_directory_fails_and_prints_nothing_else(self):
        blocker = os.path.join(self.root, "blocker")
        with open(blocker, "w") as f:
            f.write("x")
        cfg = os.path.join(blocker, "brinwex")
        r = self.run_brinwex("off", env={"BRINWEX_CONFIG_DIR": cfg})
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stdout, b"")
        self.assertTrue(r.stderr.startswith(
            f"brinwex: could not write {cfg}/config.toml: config: mkdir ".encode()), r.stderr)

    def test_colour_on_a_terminal(self):
        r = self.run_brinwex_pty("on")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, BRAND + b" " + GREEN + b"activated" + RESET + ACTIVATED[len(b"brinwex activated"):])
        r = self.run_brinwex_pty("off")
        self.assertEqual(r.stdout, BRAND + b" " + RED + b"deactivated" + RESET +
                         DEACTIVATED[len(b"brinwex deactivated"):])
        r = self.run_brinwex_pty("off", env={"NO_COLOR": "yes"})
        self.assertEqual(r.stdout, DEACTIVATED)


class TestCAPath(BrinwexTestCase):
    def test_prints_the_path_whether_or_not_it_exists(self):
        r = self.run_brinwex("ca-path")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, (self.config_dir + "/mitm-ca.pem\n").encode())

    def test_default_directory_under_home(self):
        r = self.run_brinwex("ca-path", env={"BRINWEX_CONFIG_DIR": None})
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, (self.home + "/Library/Application Support/brinwex/mitm-ca.pem\n").encode())

    def test_no_home_and_no_config_dir_fails(self):
        r = self.run_brinwex("ca-path", env={"BRINWEX_CONFIG_DIR": None, "HOME": None})
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stdout, b"")
        self.assertIn(b"$HOME is not defined", r.stderr)


if __name__ == "__main__":
    unittest.main()
