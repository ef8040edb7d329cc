"""brinwex org list/current/switch end to end: the built brinwex with a
temporary configuration directory, its credentials file and the fake
service, and the exit statuses that main's mapping gives."""
import json
import os
import re
import unittest

from brinwex_e2e import BrinwexTestCase
from fakedaemon import FakeDaemon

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


class WithServiceTest(OrgCase):
    ORGS = [
        {"id": "org_1", "name": "Personal", "role": "owner"},
        {"id": "org_2", "name": "Analytical Engines Ltd", "role": "admin"},
        {"id": "org_33", "name": "Zoë Café", "role": "member"},
        {"id": "org_4", "name": "東京チーム", "role": "viewer"},
    ]

    def setUp(self):
        super().setUp()
        self.sock = os.path.join(self.config_dir, "brinwexd.sock")
        self.env["BRINWEX_DAEMON_SOCKET"] = self.sock
        self.fake = None

    def tearDown(self):
        if self.fake:
            self.fake.stop()
        super().tearDown()

    def serve(self, scenario):
        self.fake = FakeDaemon(self.config_dir, scenario=scenario, socket_path=self.sock).start()
        return self.fake

    def test_list_several_with_the_active_one_marked(self):
        fake = self.serve({"state": {"orgs": self.ORGS, "active_org_id": "org_2", "email": "ada@example.com"}})
        r = self.run_brinwex("org", "list")
        self.assertEqual((r.status, r.stderr), (0, b""), r)
        # Columns by characters: "東京チーム" and "Zoë Café" count 5 and 8.
        self.assertEqual(r.stdout.decode(),
                         "ACTIVE  ID      NAME                    ROLE\n"
                         "        org_1   Personal                owner\n"
                         "*       org_2   Analytical Engines Ltd  admin\n"
                         "        org_33  Zoë Café                member\n"
                         "        org_4   東京チーム                   viewer\n")
        self.assertEqual(fake.requests("refreshAccount"), [{"id": 1, "method": "refreshAccount", "params": {}}])
        self.assertEqual(fake.violations(), [])

    def test_list_on_a_terminal_is_styled_and_piped_is_plain(self):
        self.serve({"state": {"orgs": self.ORGS, "active_org_id": "org_2"}})
        tty = self.run_brinwex_pty("org", "list")
        self.assertEqual(tty.status, 0, tty)
        self.assertIn(b"\x1b[", tty.stdout)
        plain = re.sub(rb"\x1b\[[0-9;]*m", b"", tty.stdout)
        self.assertIn(b"*       org_2   Analytical Engines Ltd  admin\n", plain)
        no_color = self.run_brinwex_pty("org", "list", env={"NO_COLOR": "1"})
        self.assertNotIn(b"\x1b[", no_color.stdout)
        piped = self.run_brinwex("org", "list")
        self.assertNotIn(b"\x1b", piped.stdout)

    def test_list_with_no_organisations(self):
        self.serve({"state": {"orgs": [], "active_org_id": ""}})
        r = self.run_brinwex("org", "list")
        self.assertEqual((r.status, r.stdout), (0, b"No organisations yet.\n"), r)

    def test_service_text_is_sanitised(self):
        self.serve({"state": {"orgs": [{"id": "o\x1b[2J", "name": "Evil\x1b]0;owned\x07", "role": "r"}],
                              "active_org_id": "o\x1b[2J"}})
        r = self.run_brinwex_pty("org", "list", env={"NO_COLOR": "1"})
        self.assertEqual(r.status, 0, r)
        self.assertNotIn(b"\x1b", r.stdout)
        self.assertIn("Evil␛]0;owned␇".encode(), r.stdout)

    def test_current_from_the_service_when_auth_is_missing(self):
        self.serve({"state": {"orgs": self.ORGS, "active_org_id": "org_33", "email": "ada@example.com"}})
        r = self.run_brinwex("org", "current")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, b"org_33 (ada@example.com)\n")
        self.assertEqual(r.stderr, b"auth.json not present; falling back to daemon IPC\n")

    def test_current_prefers_auth_json(self):
        fake = self.serve({"state": {"orgs": self.ORGS, "active_org_id": "org_33"}})
        self.write_auth("org_1", "grace@example.com")
        r = self.run_brinwex("org", "current")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, b"org_1 (grace@example.com)\n", b""), r)
        self.assertEqual(fake.requests(), [])

    def test_switch(self):
        fake = self.serve({"state": {"orgs": self.ORGS, "active_org_id": "org_1"}})
        r = self.run_brinwex("org", "switch", "org_2")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, "Active org → Analytical Engines Ltd (org_2)\n".encode(), b""), r)
        self.assertEqual(fake.requests("switchOrg")[0]["params"], {"org_id": "org_2"})

    def test_switch_reply_without_a_name(self):
        self.serve({"methods": {"switchOrg": {"result": {"active_org_id": "org_9", "name": ""}}}})
        r = self.run_brinwex("org", "switch", "org_9")
        self.assertEqual((r.status, r.stdout), (0, "Active org → org_9 (org_9)\n".encode()), r)

    def test_switch_to_an_organisation_the_user_is_not_in(self):
        self.serve({"state": {"orgs": self.ORGS, "active_org_id": "org_1"}})
        r = self.run_brinwex("org", "switch", "org_404")
        self.assertEqual(r.status, 3, r)
        text = b"not a member of that organisation: org not found: org_404"
        self.assertEqual(r.stderr, b"Error: " + text + b"\n" + text + b"\n")
        self.assertEqual(r.stdout, b"")


if __name__ == "__main__":
    unittest.main()
