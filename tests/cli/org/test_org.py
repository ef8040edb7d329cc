"""brinwex org list/current/switch end to end: the built brinwex with a
temporary configuration directory, its credentials file and the fake
service, and the exit statuses that main's mapping gives."""
import json
import os
import re
import subprocess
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

    def test_current_help_says_where_it_reads_from(self):
        r = self.run_brinwex("org", "current", "--help")
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.stdout.startswith(
            b"Print the currently active organisation. Reads it from the sign-in credentials (auth.json in the "
            b"configuration directory); when that file is missing or unreadable, asks the running daemon instead.\n"),
            r.stdout)
        self.assertNotIn(b"SPEC", r.stdout)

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

    def test_unknown_flag(self):
        r = self.run_brinwex("org", "list", "--bogus")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stderr, b"Error: unknown flag: --bogus\nunknown flag: --bogus\n")
        self.assertEqual(r.stdout, b"")
        # A name that would set the terminal's title is shown escaped.
        r = self.run_brinwex("org", "list", "--\x1b]0;PWN\x07")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stderr, b'Error: unknown flag: --"\\x1b]0;PWN\\a"\nunknown flag: --"\\x1b]0;PWN\\a"\n')

    def test_help_subcommand_names_a_command(self):
        r = self.run_brinwex("org", "help", "switch")
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.stdout.startswith(
            b"Switch the active organisation by id or slug. The identifier is treated as opaque; the daemon "
            b"resolves it.\n\nUsage:\n  org switch <id|slug> [flags]\n"), r)

    def test_completion_bash_completes_the_tree(self):
        script = os.path.join(self.root, "org.bash")
        r = self.run_brinwex("org", "completion", "bash")
        self.assertEqual(r.status, 0, r)
        with open(script, "wb") as f:
            f.write(r.stdout)
        # What bash would offer after each typed line (the last word is the one being completed).
        cases = [
            (["brinwex", "o"], "org"),
            (["brinwex", "org", ""], "list switch current help completion"),
            (["brinwex", "org", "s"], "switch"),
            (["brinwex", "org", "list", "--t"], "--timeout"),
            (["brinwex", "org", "completion", "z"], "zsh"),
            (["brinwex", "org", "switch", "--timeout", ""], ""),
        ]
        for words, want in cases:
            line = " ".join("'%s'" % w for w in words)
            probe = ('source "$1"; COMP_WORDS=(%s); COMP_CWORD=%d; _brinwex_org; echo "${COMPREPLY[*]}"'
                     % (line, len(words) - 1))
            p = subprocess.run(["bash", "-c", probe, "bash", script], env=self.env, capture_output=True, timeout=120)
            self.assertEqual((p.returncode, p.stdout.decode().strip()), (0, want), (words, p))

    def test_completion_bash(self):
        r = self.run_brinwex("org", "completion", "bash")
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"complete -F _brinwex brinwex", r.stdout)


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

    def test_current_with_unreadable_auth_json_falls_back_without_the_note(self):
        # A directory where the file belongs: a load failure that is not "missing".
        os.mkdir(os.path.join(self.config_dir, "auth.json"))
        r = self.run_brinwex("org", "current")
        self.assertEqual(r.status, 2, r)
        self.assertEqual(r.stderr, b"Error: " + DOWN + b"\n" + DOWN + b"\n")

    def test_current_from_auth_json_needs_no_service(self):
        self.write_auth("org_7", "ada@example.com")
        r = self.run_brinwex("org", "current")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, b"org_7 (ada@example.com)\n", b""), r)

    def test_current_shows_bidi_controls_of_auth_json_as_escapes(self):
        # A right-to-left override would reorder what follows it on the
        # screen; it is shown as a quoted argument shows it.
        self.write_auth("org_\u202e7", "\u202eevil")
        r = self.run_brinwex("org", "current")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, b"org_\\u202e7 (\\u202eevil)\n", b""), r)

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


    def test_list_when_the_active_id_matches_no_organisation(self):
        self.serve({"state": {"orgs": self.ORGS[:2], "active_org_id": "ORG_1"}})
        r = self.run_brinwex("org", "list")
        self.assertEqual(r.status, 0, r)
        self.assertEqual([l for l in r.stdout.splitlines() if l.startswith(b"*")], [])
        self.assertEqual(len(r.stdout.splitlines()), 3)

    def test_current_with_unreadable_auth_json_asks_the_service(self):
        self.serve({"state": {"orgs": self.ORGS, "active_org_id": "org_4", "email": "ada@example.com"}})
        os.mkdir(os.path.join(self.config_dir, "auth.json"))
        r = self.run_brinwex("org", "current")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, b"org_4 (ada@example.com)\n", b""), r)

    def test_timeout_flag_bounds_the_wait(self):
        self.serve({"methods": {"refreshAccount": {"no_reply": True}, "switchOrg": {"no_reply": True}}})
        cases = [
            (("org", "list", "--timeout", "200ms"), b"org list: refresh account: context deadline exceeded"),
            (("org", "current", "--timeout=200ms"), b"org current: refresh account: context deadline exceeded"),
            (("org", "switch", "--timeout", "200ms", "org_2"), b"org switch: context deadline exceeded"),
            # A flag may stand before its subcommand.
            (("org", "--timeout", "200ms", "switch", "org_2"), b"org switch: context deadline exceeded"),
        ]
        for args, text in cases:
            r = self.run_brinwex(*args)
            self.assertEqual(r.status, 1, r)
            self.assertTrue(r.stderr.endswith(b"Error: " + text + b"\n" + text + b"\n"), r)
            self.assertEqual(r.stdout, b"")

    def test_timeout_flag_beyond_the_default_lets_a_slow_reply_through(self):
        # An answer after 6 s: the default limit of 5 s would end the call,
        # so its success shows that the flag set the limit (no clock in the
        # test, nothing a loaded machine can push over).
        self.serve({"state": {"orgs": self.ORGS, "active_org_id": "org_2", "email": "ada@example.com"},
                    "methods": {"refreshAccount": {"delay_ms": 6000}}})
        r = self.run_brinwex("org", "list", "--timeout", "90s")
        self.assertEqual((r.status, r.stderr), (0, b""), r)
        self.assertIn(b"org_2", r.stdout)

    def test_timeouts_past_the_clocks_end_wait_for_the_reply(self):
        # The longest durations a flag can spell: the deadline stays at the
        # end of time and never wraps into the past.
        fake = self.serve({"state": {"orgs": self.ORGS, "active_org_id": "org_1", "email": "ada@example.com"}})
        for timeout in ("9223372036854775807ns", "2562047h47m12s"):
            cases = [
                (("org", "list", "--timeout=" + timeout), b"org_2"),
                (("org", "current", "--timeout", timeout), b" (ada@example.com)\n"),
                (("org", "--timeout", timeout, "switch", "org_2"), "Active org → Analytical Engines Ltd (org_2)\n".encode()),
            ]
            for args, out in cases:
                with self.subTest(args=args):
                    r = self.run_brinwex(*args)
                    self.assertEqual(r.status, 0, r)
                    self.assertIn(out, r.stdout)
        self.assertEqual(len(fake.requests("switchOrg")), 2)

    def test_service_words_in_errors_are_sanitised(self):
        self.serve({"methods": {
            "refreshAccount": {"error": {"code": "ErrAuthExpired", "message": "sign in\u001b[2J again",
                                         "retryable": False}},
            "switchOrg": {"error": {"code": "ErrInvalidArgument", "message": "no\u001b]0;pwned\u0007 org",
                                    "retryable": False}},
        }})
        r = self.run_brinwex("org", "list")
        self.assertEqual(r.status, 1, r)
        text = "org list: refresh account: ErrAuthExpired: sign in␛[2J again".encode()
        self.assertEqual(r.stderr, b"Error: " + text + b"\n" + text + b"\n")
        r = self.run_brinwex("org", "switch", "org_2")
        self.assertEqual(r.status, 3, r)
        text = "not a member of that organisation: no␛]0;pwned␇ org".encode()
        self.assertEqual(r.stderr, b"Error: " + text + b"\n" + text + b"\n")


if __name__ == "__main__":
    unittest.main()
