"""`brinwex logout` end to end: the question, the service's revocation
through the fake service, and the local deletion of auth.json."""
import os
import subprocess
import unittest

from brinwex_e2e import BIN

from fakedaemon import FakeDaemon
from login_case import LoginCase


class LogoutTest(LoginCase):
    def test_without_auth_file_nothing_is_asked_or_sent(self):
        with FakeDaemon(self.config_dir) as fake:
            r = self.run_brinwex("logout")
            self.assertEqual(r.status, 0, r)
            self.assertEqual(r.stdout.decode(), "Already signed out.\n")
            self.assertEqual(fake.requests("signOut"), [])

    def test_answers_to_the_question(self):
        cases = [(b"y\n", True), (b"YES\n", True), (b"  Yes \n", True), (b"n\n", False), (b"\n", False),
                 (b"", False), (b"yess\n", False)]
        for answer, signs_out in cases:
            with self.subTest(answer=answer):
                self.write_auth(self.valid_auth("me@example.com"))
                with FakeDaemon(self.config_dir) as fake:
                    before = len(fake.requests("signOut"))
                    r = self.run_brinwex("logout", stdin=answer)
                    self.assertEqual(r.status, 0, r)
                    out = r.stdout.decode()
                    self.assertTrue(out.startswith("Sign out of me@example.com? [y/N]: "), out)
                    if signs_out:
                        self.assertTrue(out.endswith("Signed out of me@example.com\n"), out)
                        self.assertEqual(len(fake.requests("signOut")) - before, 1)
                        self.assertFalse(os.path.exists(self.auth_path))
                    else:
                        self.assertTrue(out.endswith("Cancelled.\n"), out)
                        self.assertEqual(len(fake.requests("signOut")), before)
                        self.assertTrue(os.path.exists(self.auth_path))
                    self.assertEqual(fake.violations(), [])

    def test_bidi_controls_of_the_email_are_shown_as_escapes(self):
        self.write_auth(self.valid_auth("\u202eevil"))
        r = self.run_brinwex("logout", stdin=b"y\n")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout.decode(), "Sign out of \\u202eevil? [y/N]: Signed out of \\u202eevil\n")

    def test_endless_or_overlong_answer_ends_with_an_error(self):
        # /dev/zero never sends a line feed; an answer past the bound is
        # refused even when its line feed comes later. Nothing changes.
        for name, source in (("endless", "/dev/zero"), ("overlong", None)):
            with self.subTest(name):
                self.write_auth(self.valid_auth("me@example.com"))
                with FakeDaemon(self.config_dir) as fake:
                    if source:
                        with open(source, "rb") as stdin:
                            p = subprocess.run([BIN, "logout"], stdin=stdin, capture_output=True, env=self.env,
                                               timeout=120)
                    else:
                        p = subprocess.run([BIN, "logout"], input=b"y" * 5000 + b"\n", capture_output=True,
                                           env=self.env, timeout=120)
                    self.assertEqual(p.returncode, 1, p)
                    self.assertEqual(p.stdout.decode(), "Sign out of me@example.com? [y/N]: \n")
                    self.assertEqual(p.stderr.decode(), "logout: read answer: line longer than 1024 bytes\n")
                    self.assertEqual(fake.requests("signOut"), [])
                    self.assertTrue(os.path.exists(self.auth_path))

    def test_yes_flag_with_service_down_still_signs_out_quietly(self):
        for flag in ("-y", "--yes"):
            with self.subTest(flag=flag):
                self.write_auth(self.valid_auth("me@example.com"))
                r = self.run_brinwex("logout", flag)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.stdout.decode(), "Signed out of me@example.com\n")
                self.assertEqual(r.stderr, b"")
                self.assertFalse(os.path.exists(self.auth_path))

    def test_flag_after_another_word_is_refused_and_nothing_is_deleted(self):
        self.write_auth(self.valid_auth("me@example.com"))
        r = self.run_brinwex("logout", "now", "--yes")
        self.assertEqual(r.status, 1, r)
        msg = b"flag provided after a non-flag argument: --yes\n"
        self.assertTrue(r.stderr.startswith(msg + b"Usage of brinwex logout:\n"), r.stderr)
        self.assertEqual(r.stdout, b"")
        self.assertTrue(os.path.exists(self.auth_path))

    def test_verbose_shows_the_failed_revocation(self):
        self.write_auth(self.valid_auth(""))
        r = self.run_brinwex("logout", "-y", "--verbose", "--timeout", "1s")
        self.assertEqual(r.status, 0, r)
        self.assertIn("(daemon IPC failed, skipping server-side revoke: ErrDaemonUnreachable: ipc: daemon unreachable)",
                      r.stderr.decode())
        self.assertEqual(r.stdout.decode(), "Signed out.\n")

    def test_verbose_shows_the_services_message_sanitised(self):
        self.write_auth(self.valid_auth("me@example.com"))
        message = "\x1b]0;pwned\x07 \u202eevil"
        with FakeDaemon(self.config_dir, scenario={"methods": {"signOut": {"error": {
                "code": "ErrInternal", "message": message}}}}):
            r = self.run_brinwex("logout", "-y", "--verbose")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stderr.decode(),
                         "(daemon IPC failed, skipping server-side revoke: ErrInternal: ␛]0;pwned␇ \\u202eevil)\n")

    def test_damaged_file_still_asks_the_service_then_deletes(self):
        self.write_auth("{ not json")
        with FakeDaemon(self.config_dir) as fake:
            r = self.run_brinwex("logout")
            self.assertEqual(r.status, 0, r)
            self.assertEqual(r.stdout.decode(), "Signed out.\n")
            self.assertEqual(r.stderr, b"")
            self.assertEqual(len(fake.requests("signOut")), 1)
        self.assertFalse(os.path.exists(self.auth_path))

    def test_damaged_file_with_service_down_says_the_session_was_not_revoked(self):
        self.write_auth("{ not json")
        r = self.run_brinwex("logout")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout.decode(), "Signed out.\n")
        self.assertEqual(r.stderr.decode(),
                         "logout: the service could not be told to sign out, so its session was not revoked.\n")
        self.assertFalse(os.path.exists(self.auth_path))


if __name__ == "__main__":
    unittest.main()
