"""brinwex org list/current/switch end to end: the built brinwex with a
temporary configuration directory, its credentials file and the fake
service, and the exit statuses that main's mapping gives."""
import json
import os
import unittest

from brinwex_e2e import BrinwexTestCase

DOWN = b"daemon unreachable: ipc: daemon unreachable"


class OrgCase(BrinwexTestCase):
    def setUp(self):
        super().setUp()
        os.makedirs(self.config_dir, mode=0o700, exist_ok=True)
        # No service: the socket path leads nowhere.
        self.env["BRINWEX_DAEMON_SOCKET"] = os.path.join(self.root, "nobody.sock")

    def write_auth(self, org_id, email):
        path = os.path.join(self.config_dir, "auth.json")
        doc = {"$schema_version": 1, "subject": {"user_id": "u_1", "email": email, "active_org_id": org_id}}
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump(doc, f)


class OrgTreeTest(OrgCase):
    def test_bare_org_prints_help(self):
        for args in (("org",), ("org", "--help"), ("org", "help")):
            r = self.run_brinwex(*args)
            self.assertEqual(r.status, 0, r)
            self.assertTrue(r.stdout.startswith(
                b"Manage organization membership: list memberships, switch the active org, and inspect the "
                b"current selection.\n\nUsage:\n  org [command]\n"), r)
            for word in (b"list", b"switch", b"current", b"help", b"completion"):
                self.assertIn(b"\n  " + word + b" ", r.stdout)

    def test_switch_help_names_its_argument(self):
        r = self.run_brinwex("org", "switch", "--help")
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"Usage:\n  org switch <id|slug> [flags]\n", r.stdout)
        self.assertIn(b"      --timeout duration   daemon IPC deadline (default 5s)\n", r.stdout)

    def test_switch_needs_exactly_one_argument(self):
        for args, n in ((("org", "switch"), 0), (("org", "switch", "a", "b"), 2)):
            r = self.run_brinwex(*args)
            self.assertEqual(r.status, 1, r)
            text = f"accepts 1 arg(s), received {n}".encode()
            self.assertEqual(r.stderr, b"Error: " + text + b"\n" + text + b"\n")
            self.assertEqual(r.stdout, b"")

    def test_bad_timeout(self):
        r = self.run_brinwex("org", "list", "--timeout", "soon")
        self.assertEqual(r.status, 1, r)
        text = b'invalid argument "soon" for "--timeout" flag: time: invalid duration "soon"'
        self.assertEqual(r.stderr, b"Error: " + text + b"\n" + text + b"\n")

    def test_unknown_subcommand(self):
        r = self.run_brinwex("org", "lsit")
        self.assertEqual(r.status, 1, r)
        self.assertTrue(r.stderr.startswith(b'Error: unknown command "lsit" for "org"\n'), r)
        self.assertIn(b"Run 'org --help' for usage.\n", r.stderr)

    def test_completion_bash(self):
        r = self.run_brinwex("org", "completion", "bash")
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"complete -F _brinwex_org brinwex", r.stdout)


class ServiceDownTest(OrgCase):
    def test_list_and_switch_exit_2(self):
        for args in (("org", "list"), ("org", "switch", "org_2")):
            r = self.run_brinwex(*args)
            self.assertEqual(r.status, 2, r)
            self.assertEqual(r.stderr, b"Error: " + DOWN + b"\n" + DOWN + b"\n")
            self.assertEqual(r.stdout, b"")

    def test_current_without_auth_falls_back_and_exits_2(self):
        r = self.run_brinwex("org", "current")
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.stderr, b"auth.json not present; falling back to daemon IPC\n"
                                   b"Error: " + DOWN + b"\n" + DOWN + b"\n")

    def test_current_from_auth_json_needs_no_service(self):
        self.write_auth("org_7", "ada@example.com")
        r = self.run_brinwex("org", "current")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, b"org_7 (ada@example.com)\n", b""), r)

    def test_current_without_an_active_org(self):
        self.write_auth("", "ada@example.com")
        r = self.run_brinwex("org", "current")
        self.assertEqual((r.status, r.stdout), (0, b"No active organisation.\n"), r)


if __name__ == "__main__":
    unittest.main()
