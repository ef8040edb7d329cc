"""`brinwex login` end to end: the built binary against the fake backend,
the fake service and a fake `open` on PATH."""
import json
import os
import re
import stat
import subprocess
import time
import unittest

from brinwex_e2e import BIN
from fakedaemon import FakeDaemon
from fake_backend import sign_envelope
from login_case import LoginCase, PAYLOAD, SECRET_TOKEN


class ActivationTest(LoginCase):
    def test_success_writes_auth_runs_setup_and_sends_no_handover(self):
        with FakeDaemon(self.config_dir) as fake:
            r = self.run_brinwex("login", "--activation", "  tok-123  ")
            self.assertEqual(r.status, 0, r)
            out = r.stdout.decode()
            self.assertTrue(out.startswith("Activating Brinwex…\nSigned in as dev@example.com\nAuth saved to " +
                                           self.auth_path + "\n"), out)
            self.assertTrue(out.endswith("Open the dashboard anytime with `brinwex`.\n"), out)
            self.assertEqual(fake.requests("bootstrapLogin"), [])
        claims = self.backend.requests("/v1/cli/activations/claim")
        self.assertEqual(len(claims), 1)
        body = json.loads(claims[0]["body"])
        self.assertEqual(list(body), ["activation_token", "client_version"])
        self.assertEqual(body["activation_token"], "tok-123")
        self.assertTrue(body["client_version"])
        self.assertEqual(claims[0]["headers"]["Content-Type"], "application/json")
        self.assertEqual(self.mode_of(self.auth_path), 0o600)
        a = self.auth()
        self.assertEqual(a["subject"]["email"], "dev@example.com")
        self.assertEqual(a["cognito"]["access_token"], "at-claim-secret")
        self.assertEqual(a["cognito"]["expires_at"], "2030-01-02T03:04:05Z")
        self.assertEqual(a["loopback_state"]["last_login_method"], "activation")
        self.assertNotIn("at-claim-secret", r.stderr.decode() + out + self.log_text())

    def test_timeouts_past_the_clocks_end_still_sign_in(self):
        # Sign-in waits five seconds longer than its flag says; at the end
        # of the durations a flag can spell that stays the end of time.
        for timeout in ("2562047h47m12s", "9223372036854775807ns"):
            with self.subTest(timeout=timeout):
                r = self.run_brinwex("login", "--activation=tok", "--timeout=" + timeout)
                self.assertEqual(r.status, 0, r)
                self.assertTrue(r.stdout.startswith("Activating Brinwex…\nSigned in as dev@example.com\n".encode()), r)
        self.assertEqual(len(self.backend.requests("/v1/cli/activations/claim")), 2)

    def test_failures_leave_the_old_auth_untouched(self):
        cases = [
            (404, {"error": "x"}, "login: activation token is invalid or expired"),
            (409, None, "login: activation token was already used"),
            (410, None, "login: activation token expired — generate a new command in the wizard"),
            (429, None, "login: too many claim attempts — wait a minute and try again"),
            (400, {"error": "bad_request"}, 'login: claim activation failed (400): {"error": "bad_request"}'),
            (500, "", "login: claim activation failed (500): 500 Internal Server Error"),
            (400, "bad \u202eevil", "login: claim activation failed (400): bad \\u202eevil\n"),
            (200, {"email": "e@x", "access_token": "  "}, "login: activation succeeded but no access token was returned"),
            (200, {"email": "e@x", "access_token": "t", "expires_at": "2026-05-29"}, "login: decode expires_at: "),
        ]
        old = self.valid_auth()
        self.write_auth(old)
        for status, body, want in cases:
            with self.subTest(status=status, want=want):
                self.backend.queue_claim(status, body if body is not None else "")
                r = self.run_brinwex("login", "--activation", "tok")
                self.assertEqual(r.status, 1, r)
                self.assertTrue(r.stderr.decode().startswith(want), r.stderr)
                with open(self.auth_path) as f:
                    self.assertEqual(f.read(), old)

    def test_interim_answers_before_the_claims_answer_are_skipped(self):
        self.backend.queue_claim(200, self.backend.default_claim["body"], interim=[100, 103])
        r = self.run_brinwex("login", "--activation", "tok")
        self.assertEqual(r.status, 0, r)
        self.assertIn("\nSigned in as dev@example.com\n", r.stdout.decode())
        self.assertEqual(self.auth()["cognito"]["access_token"], "at-claim-secret")

    def test_an_answer_with_two_differing_lengths_is_refused(self):
        # The first length is the body's own; which one is right cannot be
        # known from the answer, so neither is taken.
        self.backend.queue_claim(200, self.backend.default_claim["body"], framing="two-lengths")
        r = self.run_brinwex("login", "--activation", "tok")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stderr.decode(), 'login: claim activation: Post "' + self.backend.url +
                         '/v1/cli/activations/claim": conflicting Content-Length values\n')
        self.assertFalse(os.path.exists(self.auth_path))

    def test_backend_error_text_is_sanitised_cut_and_masks_the_token(self):
        self.backend.queue_claim(502, raw="\x1b[31mupstream said: token tok-SECRET-1 rejected\x1b]0;pwn\x07" + "y" * 2000)
        r = self.run_brinwex("login", "--activation", "tok-SECRET-1")
        self.assertEqual(r.status, 1, r)
        err = r.stderr.decode()
        self.assertNotIn("\x1b", err)
        self.assertNotIn("\x07", err)
        self.assertNotIn("tok-SECRET-1", err)
        self.assertIn("␛[31mupstream said: token [REDACTED] rejected", err)
        self.assertLess(len(err), 700)
        self.assertIn("…", err)

    def test_plain_http_backend_is_refused_before_any_request(self):
        r = self.run_brinwex("login", "--activation", "tok", env={"BRINWEX_BACKEND_BASE_URL": "http://api.example.com"})
        self.assertEqual(r.status, 1, r)
        self.assertIn("login: backend base URL: refusing http://api.example.com: only https:// is allowed",
                      r.stderr.decode())

    def test_a_failed_request_names_the_host_it_tried(self):
        # The "@" comes after the address's authority: the request goes to
        # 127.0.0.1:1 (nothing listens there), and that is what the message
        # names.
        base = "https://127.0.0.1:1/p@th?u=x:SECRETPW@y"
        r = self.run_brinwex("login", "--activation", "tok", env={"BRINWEX_BACKEND_BASE_URL": base})
        self.assertEqual(r.status, 1, r)
        err = r.stderr.decode()
        self.assertIn('"' + base + '/v1/cli/activations/claim": ', err)
        self.assertNotIn("***@y", err)

    def test_flag_after_another_word_is_refused_before_any_output(self):
        r = self.run_brinwex("login", "now", "--activation", "tok")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stdout, b"")
        msg = b"flag provided after a non-flag argument: --activation\n"
        self.assertTrue(r.stderr.startswith(msg + b"Usage of brinwex login:\n"), r.stderr)
        self.assertFalse(os.path.exists(self.auth_path))

    def test_activation_with_paste_fails_before_any_output(self):
        r = self.run_brinwex("login", "--activation", "tok", "--paste")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr.decode(), "login: --activation cannot be combined with --paste\n")


class PasteTest(LoginCase):
    def paste(self, line, *args, fake=None):
        return self.run_brinwex("login", "--paste", *args, stdin=line)

    def test_good_envelope_signs_in_and_hands_over_to_the_service(self):
        env = json.dumps(sign_envelope(PAYLOAD)).encode()
        with FakeDaemon(self.config_dir) as fake:
            r = self.run_signin("login", "--paste", stdin=b"  " + env + b"\r\n",
                                after=lambda: self.assertTrue(fake.wait_for_request("bootstrapLogin")))
            out = r.stdout.decode()
            self.assertEqual("Starting login…\nPaste the signed envelope from the browser, then press enter:\n"
                             "Signed in as dev@example.com\nAuth saved to " + self.auth_path + "\nStarting Brinwex…\n",
                             out)
            hand = fake.requests("bootstrapLogin")[0]["params"]
            self.assertEqual(fake.violations(), [])
        self.assertEqual(hand["loopback_callback_payload"], SECRET_TOKEN)
        self.assertEqual(len(hand["client_state_nonce"]), 43)
        self.assertTrue(hand["client_version"])
        a = self.auth()
        self.assertEqual(a["loopback_state"]["last_login_method"], "paste")
        self.assertEqual(a["cognito"]["refresh_token"], "rt-secret")
        self.assertEqual(a["cognito"]["token_type"], "Bearer")
        self.assertNotIn("key-secret", json.dumps(a))
        self.assert_no_secret(r.stdout, r.stderr, self.log_text())

    def test_bad_pastes_fail_without_quoting_the_envelope(self):
        good = sign_envelope(PAYLOAD)
        forged = dict(good, payload=sign_envelope(dict(PAYLOAD, email="evil@example.com"))["payload"])
        bound = sign_envelope(PAYLOAD, state="s", port=1, version="v")
        cases = [
            (json.dumps(forged).encode() + b"\n", "login: ErrLoopbackFailed: login: ed25519 signature mismatch\n"),
            (json.dumps(bound).encode() + b"\n", "login: ErrLoopbackFailed: login: ed25519 signature mismatch\n"),
            (b"\n", "login: The envelope you pasted is malformed. Re-copy from the browser and retry.\n"),
            (b"", "login: login: read paste: EOF\n"),
            (b"{" + SECRET_TOKEN.encode() + b"\n",
             "login: The envelope you pasted is malformed. Re-copy from the browser and retry.\n"),
        ]
        self.write_auth(self.valid_auth())
        for line, want in cases:
            for verbose in ((), ("--verbose",)):
                with self.subTest(line=line, verbose=verbose):
                    r = self.paste(line, *verbose)
                    self.assertEqual(r.status, 1, r)
                    if not verbose:
                        self.assertEqual(r.stderr.decode(), want)
                    self.assert_no_secret(r.stdout, r.stderr, self.log_text())
                    self.assertEqual(self.auth()["cognito"]["access_token"], "old")

    def test_endless_or_overlong_paste_ends_with_an_error(self):
        # /dev/zero never sends a line feed; a line past the bound is refused
        # even when its line feed comes later. Nothing is signed in.
        self.write_auth(self.valid_auth())
        want = "login: login: read paste: line longer than 65536 bytes\n"
        for name, source in (("endless", "/dev/zero"), ("overlong", None)):
            with self.subTest(name):
                if source:
                    with open(source, "rb") as stdin:
                        p = subprocess.run([BIN, "login", "--paste"], stdin=stdin, capture_output=True,
                                           env=self.env, timeout=120)
                else:
                    p = subprocess.run([BIN, "login", "--paste"], input=b"A" * 200000 + b"\n",
                                       capture_output=True, env=self.env, timeout=120)
                self.assertEqual(p.returncode, 1, p)
                self.assertEqual(p.stderr.decode(), want)
                self.assertEqual(self.auth()["cognito"]["access_token"], "old")

    def test_keys_typed_after_the_envelope_reach_the_dashboard(self):
        # The paste is read in blocks; what came after its line feed is not
        # lost: here a "q" that quits the dashboard the sign-in opened.
        env = json.dumps(sign_envelope(PAYLOAD)).encode()
        with FakeDaemon(self.config_dir):
            p = subprocess.Popen([BIN, "login", "--paste"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=self.env)
            try:
                out, err = p.communicate(env + b"\nq", timeout=120)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
        self.assertEqual(p.returncode, 0, err)
        self.assertIn("Starting Brinwex…".encode(), out)

    def test_bidi_controls_of_the_signed_email_are_shown_as_escapes(self):
        env = json.dumps(sign_envelope(dict(PAYLOAD, email="\u202eevil@example.com"))).encode()
        with FakeDaemon(self.config_dir) as fake:
            r = self.run_signin("login", "--paste", stdin=env + b"\n",
                                after=lambda: self.assertTrue(fake.wait_for_request("bootstrapLogin")))
        self.assertIn("\nSigned in as \\u202eevil@example.com\n", r.stdout.decode())

    def test_envelope_without_access_token_names_the_account(self):
        env = json.dumps(sign_envelope({"email": "new@example.com"})).encode()
        r = self.paste(env + b"\n")
        self.assertEqual(r.status, 1)
        self.assertIn("login: new@example.com has no usable session yet. Open the dashboard at https://", r.stderr.decode())
        self.assertFalse(os.path.exists(self.auth_path))


class BrowserTest(LoginCase):
    def setUp(self):
        super().setUp()
        # The fake `open` reaches the fake backend's module through PATH's script.
        self.env["BRINWEX_LOGIN_BROWSER"] = "Firefox"

    def test_fake_browser_posts_the_signed_envelope(self):
        _, answer = self.add_fake_open()
        with FakeDaemon(self.config_dir) as fake:
            r = self.run_signin("login", "--timeout", "60s",
                                after=lambda: self.assertTrue(fake.wait_for_request("bootstrapLogin")))
            out = r.stdout.decode()
            self.assertIn("Starting login…\nOpening browser for sign-in…\n\nSign-in URL (always shown — open manually"
                          " if needed):\n  https://signin.example.com/cli-login?callback=http%3A%2F%2F127.0.0.1%3A", out)
            self.assertIn("\n\nAfter you approve sign-in in the browser, the CLI receives credentials automatically.\n\n"
                          "Signed in as dev@example.com\n", out)
            self.assertTrue(out.endswith("Starting Brinwex…\n"), out)
        calls = self.open_calls()
        self.assertEqual(calls[0][:2], ["-a", "Firefox"])
        with open(answer) as f:
            self.assertEqual(json.load(f)["status"], 200)
        self.assertEqual(self.auth()["loopback_state"]["last_login_method"], "loopback")
        self.assert_no_secret(r.stdout, r.stderr, self.log_text())

    def test_envelope_signed_for_another_port_is_refused(self):
        _, answer = self.add_fake_open(tamper="port")
        r = self.run_brinwex("login", "--timeout", "60s")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stderr.decode(), "login: ErrLoopbackFailed: login: ed25519 signature mismatch\n")
        self.assertFalse(os.path.exists(self.auth_path))

    def test_no_browser_and_timeout(self):
        r = self.run_brinwex("login", "--timeout", "300ms", env={"BRINWEX_LOGIN_OPEN_STUB": "1"})
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stderr.decode(), "login: ErrLoopbackFailed: login: timeout waiting for callback\n")
        self.assertIn("login.opener.stub", self.log_text())

    def test_activation_of_only_spaces_runs_the_browser_sign_in(self):
        r = self.run_brinwex("login", "--activation", "   ", "--timeout", "200ms", env={"BRINWEX_LOGIN_OPEN_STUB": "1"})
        self.assertIn("Opening browser for sign-in…", r.stdout.decode())
        self.assertEqual(self.backend.requests("/v1/cli/activations/claim"), [])

    def test_sign_in_page_is_opened_percent_encoded_and_printed_without_its_password(self):
        # A fake `open` that only records what it is given.
        record = os.path.join(self.root, "open.calls")
        self.add_fake("open", "#!/bin/sh\nprintf '%%s\\n' \"$@\" > %s.tmp && mv %s.tmp %s\n" % (record, record, record))
        page = "https://alice:hunter2@signin.example.com/cli login/\u00e9?x=a b#top part"
        r = self.run_brinwex("login", "--timeout", "2s", env={"BRINWEX_LOGIN_REDIRECT_URL": page})
        self.assertEqual(r.stderr.decode(), "login: ErrLoopbackFailed: login: timeout waiting for callback\n")
        deadline = time.time() + 60
        while not os.path.exists(record) and time.time() < deadline:
            time.sleep(0.05)
        with open(record) as f:
            args = f.read().splitlines()
        self.assertEqual(args[:2], ["-a", "Firefox"])
        opened = args[2]
        query = re.fullmatch(r"https://alice:hunter2@signin\.example\.com/cli%20login/%C3%A9\?(.*)#top%20part", opened)
        self.assertTrue(query, opened)
        self.assertIn("&x=a+b", "&" + query.group(1))
        out = r.stdout.decode()
        self.assertIn("\n  " + opened.replace("alice:hunter2@", "***@") + "\n", out)
        self.assertNotIn("hunter2", out)

    def test_plain_http_sign_in_page_is_refused(self):
        r = self.run_brinwex("login", "--timeout", "1s",
                             env={"BRINWEX_LOGIN_REDIRECT_URL": "http://signin.example.com/cli-login"})
        self.assertEqual(r.status, 1, r)
        self.assertIn("refusing http://signin.example.com: only https:// is allowed", r.stderr.decode())
        self.assertEqual(self.open_calls(), [])

    def test_fixture_replay_opens_no_browser(self):
        record, _ = self.add_fake_open()
        fixture = os.path.join(self.root, "fixture.json")
        with open(fixture, "w") as f:
            json.dump(sign_envelope(PAYLOAD), f)
        r = self.run_signin("login", env={"BRINWEX_LOGIN_FIXTURE": fixture})
        self.assertIn("Signed in as dev@example.com", r.stdout.decode(), r)
        self.assertNotIn("Sign-in URL", r.stdout.decode())
        self.assertEqual(self.open_calls(), [])
        self.assertEqual(self.auth()["loopback_state"]["last_login_method"], "loopback")

        with open(fixture, "w") as f:
            json.dump(sign_envelope(PAYLOAD, state="s", port=1, version="v"), f)
        os.remove(self.auth_path)
        r = self.run_brinwex("login", env={"BRINWEX_LOGIN_FIXTURE": fixture})
        self.assertEqual(r.stderr.decode(), "login: ErrLoopbackFailed: login: ed25519 signature mismatch\n")
        self.assertFalse(os.path.exists(self.auth_path))


if __name__ == "__main__":
    unittest.main()
