"""auth.json (sign-in) and the certificate bundle (Claude Code launcher)
survive their writer being killed at any moment; see
test_crash_safe_writes.py for how the kills are made and checked."""
import json
import os
import unittest

from fake_backend import FakeBackend
from test_crash_safe_writes import KillCase


class TestAuthFile(KillCase):
    """auth.json as the activation sign-in writes it (fake backend)."""

    def setUp(self):
        super().setUp()
        self.backend = FakeBackend().start()
        self.addCleanup(self.backend.stop)
        self.env["BRINWEX_BACKEND_BASE_URL"] = self.backend.url + "/"

    def put(self, path, data):
        super().put(path, data)
        os.chmod(path, 0o600)

    def test_sign_in_under_kill(self):
        path = os.path.join(self.config_dir, "auth.json")
        old = json.dumps({"$schema_version": 1, "issued_at": "2026-01-01T00:00:00Z",
                          "subject": {"user_id": "", "email": "old@example.com", "active_org_id": ""},
                          "cognito": {"access_token": "old", "id_token": "", "refresh_token": "",
                                      "expires_at": "0001-01-01T00:00:00Z", "token_type": "Bearer", "scope": ""},
                          "machine_id": "",
                          "loopback_state": {"last_login_method": "paste", "last_login_at": "2026-01-01T00:00:00Z",
                                             "client_version": "x"}}, indent=2).encode()

        def signed_in(got):
            # The new file holds the time of the sign-in, so it is known by
            # its content, read as a whole.
            try:
                a = json.loads(got)
            except ValueError:
                return False
            return a["cognito"]["access_token"] == "at-claim-secret" and a["subject"]["email"] == "dev@example.com"

        def mode_kept(i):
            self.assertEqual(self.mode_of(path), 0o600, f"round {i}")

        args = ["login", "--activation", "tok"]
        self.kill_rounds(args, path, old, signed_in, check=mode_kept,
                         window=(b"Signed in as", b"Auth saved to"))

        # The temporary files the kills left belong to no running writer:
        # a whole run after the kills clears them, however young.
        self.put(path, old)
        r = self.run_brinwex(*args)
        self.assertEqual(r.status, 0, r)
        self.assertTrue(signed_in(self.read(path)))
        self.assertEqual(self.leftovers(self.config_dir, "auth.json?*"), [])


class TestCertificateBundle(KillCase):
    """mitm-ca-bundle.pem, which the Claude Code launcher writes when the
    user names a bundle of their own."""

    def test_claude_exec_under_kill(self):
        ca = b"-----BEGIN CERTIFICATE-----\nAUTHORITY\n-----END CERTIFICATE-----\n"
        with open(os.path.join(self.config_dir, "mitm-ca.pem"), "wb") as f:
            f.write(ca)
        own = os.path.join(self.root, "own.pem")
        mine = [b"-----BEGIN CERTIFICATE-----\nMINE-%d\n-----END CERTIFICATE-----\n" % n * 200 for n in (1, 2)]
        self.env["BRINWEX_INTERCEPT"] = "mitm"
        self.env["NODE_EXTRA_CA_CERTS"] = own
        path = os.path.join(self.config_dir, "mitm-ca-bundle.pem")
        old, new = (m + b"\n" + ca for m in mine)

        self.kill_rounds(["claude-exec"], path, old, new, reset=lambda: self.put(own, mine[1]))

        temps = self.leftovers(self.config_dir, "mitm-ca-bundle.pem?*")
        self.put(path, old)
        r = self.run_brinwex("claude-exec")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.read(path), new)
        self.age(self.leftovers(self.config_dir, "mitm-ca-bundle.pem?*"))
        self.put(path, old)
        r = self.run_brinwex("claude-exec")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.read(path), new)
        self.assertEqual(self.leftovers(self.config_dir, "mitm-ca-bundle.pem?*"), [], f"left by the kills: {temps}")


if __name__ == "__main__":
    unittest.main()
