"""Shared set-up of the sign-in and sign-out end-to-end tests: a fake
backend (tests/fakes/fake_backend.py) the command is pointed at, and
helpers for auth.json and the fake `open`."""
import json
import os
import subprocess
import sys
import time

from brinwex_e2e import BIN, BrinwexTestCase, FAKES_DIR, Result
from fake_backend import FakeBackend, sign_envelope

SECRET_TOKEN = "at-VERY-SECRET-token"
PAYLOAD = {"access_token": SECRET_TOKEN, "refresh_token": " rt-secret ", "email": "dev@example.com",
           "expires_at": "2030-01-02T03:04:05Z", "api_key": "key-secret"}


class LoginCase(BrinwexTestCase):
    def setUp(self):
        super().setUp()
        self.backend = FakeBackend().start()
        self.addCleanup(self.backend.stop)
        self.env["BRINWEX_BACKEND_BASE_URL"] = self.backend.url + "/"
        self.env["BRINWEX_LOGIN_REDIRECT_URL"] = "https://signin.example.com/cli-login"
        self.auth_path = os.path.join(self.config_dir, "auth.json")

    def run_signin(self, *args, stdin=b"", env=None, marker=b"Starting Brinwex\xe2\x80\xa6\n", after=None,
                   timeout=60):
        """Runs a sign-in that goes on into the dashboard: reads its output
        until `marker`, runs `after`, then ends the process (the dashboard
        is not under test here). Returns the output up to the marker."""
        e = dict(self.env)
        e.update(env or {})
        p = subprocess.Popen([BIN, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=e)
        p.stdin.write(stdin)
        p.stdin.close()
        out = b""
        deadline = time.time() + timeout
        try:
            while marker not in out and time.time() < deadline:
                chunk = p.stdout.read1(65536)
                if not chunk:
                    break
                out += chunk
            if after:
                after()
        finally:
            p.terminate()
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        err = p.stderr.read()
        p.stdout.close()
        p.stderr.close()
        self.assertIn(marker, out, err)
        return Result(p.returncode, out[:out.index(marker) + len(marker)], err)

    def auth(self):
        with open(self.auth_path) as f:
            return json.load(f)

    def write_auth(self, text):
        os.makedirs(self.config_dir, exist_ok=True)
        with open(self.auth_path, "w") as f:
            f.write(text)
        os.chmod(self.auth_path, 0o600)

    def valid_auth(self, email="old@example.com"):
        return json.dumps({"$schema_version": 1, "issued_at": "2026-01-01T00:00:00Z",
                           "subject": {"user_id": "", "email": email, "active_org_id": ""},
                           "cognito": {"access_token": "old", "id_token": "", "refresh_token": "",
                                       "expires_at": "0001-01-01T00:00:00Z", "token_type": "Bearer", "scope": ""},
                           "machine_id": "",
                           "loopback_state": {"last_login_method": "paste", "last_login_at": "2026-01-01T00:00:00Z",
                                              "client_version": "x"}}, indent=2)

    def add_fake_open(self, payload=None, tamper="nothing"):
        """A fake macOS `open`: `-Ra NAME` finds no browser; with a URL it
        plays the sign-in page (signs for the URL's state, port and version
        and posts to the callback) and records its arguments."""
        record = os.path.join(self.root, "open.calls")
        answer = os.path.join(self.root, "open.answer")
        script = f"""#!{sys.executable}
import json, sys
sys.path.insert(0, {FAKES_DIR!r})
args = sys.argv[1:]
with open({record!r}, "a") as f:
    f.write(json.dumps(args) + "\\n")
if args and args[0] == "-Ra":
    sys.exit(1)
import fake_backend
payload = json.loads({json.dumps(payload or PAYLOAD)!r})
status, headers, body = fake_backend.open_callback(fake_backend.DEFAULT_SEED, payload, args[-1], {tamper!r})
with open({answer!r}, "w") as f:
    json.dump({{"status": status, "body": body.decode()}}, f)
"""
        self.add_fake("open", script)
        return record, answer

    def open_calls(self):
        path = os.path.join(self.root, "open.calls")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def assert_no_secret(self, *texts):
        for t in texts:
            s = t.decode() if isinstance(t, bytes) else t
            for secret in (SECRET_TOKEN, "rt-secret", "key-secret"):
                self.assertNotIn(secret, s)

    def log_text(self):
        path = os.path.join(self.config_dir, "brinwex-tui.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
