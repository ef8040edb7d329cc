"""End-to-end tests of `brinwex debug`: the report's lines, the credentials
state, the scrubbed log tail and colour only on a terminal."""
import json
import os
import re
import unittest

from brinwex_e2e import BrinwexTestCase
from fakedaemon import FakeDaemon

SECRETS = [
    # (text written to the log, what must not appear in the report)
    ("Bearer s3cr3tBearerToken.xyz", "s3cr3tBearerToken"),
    ("bwx_ProductKeySecret123", "ProductKeySecret123"),
    ("sk-ant-api03-AnthropicSecret_456", "AnthropicSecret_456"),
    ("sk-proj-OpenAIProjectSecret789", "OpenAIProjectSecret789"),
    ("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJsZWFrIn0.SigSecret", "SigSecret"),
    ("alice.leak@example.com", "alice.leak"),
    ("203.0.113.77", "203.0.113.77"),
    ("2001:db8:85a3:8d3:1319:8a2e:370:7348", "8a2e:370"),
    ("/home/leakyuser/project", "leakyuser"),
    ("/Users/leakymac/Documents", "leakymac"),
]

ESC = b"\x1b["


def report_fields(text):
    """The key=value lines before the log section, as a dict of lists."""
    fields = {}
    for line in text.split("\n"):
        if line == "---":
            break
        if "=" in line:
            k, v = line.split("=", 1)
            fields.setdefault(k, []).append(v)
    return fields


class DebugReport(BrinwexTestCase):
    def log_path(self):
        return os.path.join(self.config_dir, "brinwex-tui.log")

    def write_log(self, text):
        os.makedirs(self.config_dir, exist_ok=True)
        with open(self.log_path(), "w") as f:
            f.write(text)

    def debug(self, *args, env=None):
        r = self.run_brinwex("debug", *args, env=env)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stderr, b"")
        return r.stdout.decode()

    def test_report_lines_in_order_with_service_down(self):
        out = self.debug("extra", "--ignored")
        keys = [line.split("=", 1)[0] for line in out.splitlines()]
        self.assertEqual(keys[:8], ["version", "commit", "built", "config_dir", "daemon_sock",
                                    "daemon_ping", "auth_state", "recent_log_lines"])
        f = report_fields(out)
        self.assertEqual(f["config_dir"], [self.config_dir])
        self.assertEqual(f["daemon_sock"], [os.path.join(self.config_dir, "brinwexd.sock")])
        self.assertTrue(f["daemon_ping"][0].startswith("error: "), out)
        self.assertEqual(f["auth_state"], ["missing"])
        self.assertNotIn("---", out.splitlines())
        self.assertNotIn(ESC.decode(), out)

    def test_service_up_answers_the_ping(self):
        with FakeDaemon(self.config_dir) as fake:
            out = self.debug()
            f = report_fields(out)
            self.assertRegex(f["daemon_ping"][0], r"^ok \(uptime_s=[0-9]+\)$")
            # The published socket path is the one the dispatcher would dial.
            self.assertEqual(f["daemon_sock"], [fake.socket()])
            self.assertEqual(fake.requests("ping"), [{"id": 1, "method": "ping", "params": {}}])
            self.assertEqual(fake.violations(), [])

    def test_service_error_reply_is_shown(self):
        scenario = {"methods": {"ping": {"error": {"code": "ErrUpstreamUnavailable",
                                                    "message": "backend gone", "retryable": True}}}}
        with FakeDaemon(self.config_dir, scenario=scenario):
            f = report_fields(self.debug())
            self.assertEqual(f["daemon_ping"], ["error: ErrUpstreamUnavailable: backend gone"])
            # On a terminal the error value is styled apart from a plain one.
            r = self.run_brinwex_pty("debug")
        raw = r.stdout.decode()
        ping = next(l for l in raw.splitlines() if "daemon_ping" in l)
        state = next(l for l in raw.splitlines() if "auth_state" in l)
        ping_style = ping.split("=", 1)[1].split("error:")[0]
        state_style = state.split("=", 1)[1].split("missing")[0]
        self.assertIn("\x1b[", ping_style)
        self.assertNotEqual(ping_style, state_style)

    def test_service_text_and_log_lines_reach_the_terminal_sanitised(self):
        # A window-title change, a bell and a screen clear from the service's
        # error text and from the log must arrive as visible pictures.
        hostile = "\x1b]0;pwned\x07\x1b[2J\x9b31m"
        scenario = {"methods": {"ping": {"error": {"code": "ErrUpstreamUnavailable",
                                                    "message": "gone" + hostile, "retryable": True}}}}
        self.write_log("first" + hostile + "\nsecond\r\x08line\n")
        with FakeDaemon(self.config_dir, scenario=scenario):
            for r in (self.run_brinwex("debug"), self.run_brinwex_pty("debug")):
                self.assertEqual(r.status, 0, r)
                body = r.stdout.replace(b"\r\n", b"\n")
                for raw in (b"\x1b]", b"\x07", b"\x1b[2J", b"\xc2\x9b", b"\r", b"\x08"):
                    self.assertNotIn(raw, body)
            out = self.run_brinwex("debug").stdout.decode()
        f = report_fields(out)
        self.assertEqual(f["daemon_ping"], ["error: ErrUpstreamUnavailable: gone\u241b]0;pwned\u2407\u241b[2J\ufffd31m"])
        tail = out.split("---\n", 1)[1].splitlines()
        self.assertEqual(tail, ["first\u241b]0;pwned\u2407\u241b[2J\ufffd31m", "second\u240d\u2408line"])

    def test_crafted_credentials_file_reads_as_expired(self):
        # $schema_version nested 70,000 arrays deep once crashed the report.
        os.makedirs(self.config_dir, exist_ok=True)
        auth = os.path.join(self.config_dir, "auth.json")
        with open(auth, "w") as fh:
            fh.write('{"$schema_version": ' + "[" * 70000 + '"eyJtoken"' + "]" * 70000 + "}")
        os.chmod(auth, 0o600)
        self.assertEqual(report_fields(self.debug())["auth_state"], ["expired"])

    def test_log_tail_is_scrubbed(self):
        lines = []
        for text, _ in SECRETS:
            lines.append('time=2026-01-01T00:00:00.000Z level=INFO msg=tui.test detail="%s"' % text)
            lines.append(json.dumps({"ts": "2026-01-01T00:00:00Z", "level": "WARN", "message": "e", "v": text}))
        self.write_log("\n".join(lines) + "\n")
        out = self.debug()
        f = report_fields(out)
        tail = out.split("---\n", 1)[1].splitlines()
        self.assertEqual(f["recent_log_lines"], ["20"])
        self.assertEqual(len(tail), 20)
        for text, needle in SECRETS:
            self.assertNotIn(needle, out, text)
        for marker in ("***", "<ip-redacted>", "<email-redacted>", "~/project", "~/Documents"):
            self.assertIn(marker, out)

    def test_auth_states(self):
        auth = os.path.join(self.config_dir, "auth.json")
        os.makedirs(self.config_dir, exist_ok=True)
        cases = [
            ("{nope", "expired"),
            ('{"$schema_version": 2}', "expired"),
            ('{"$schema_version": 1, "cognito": {"expires_at": "2000-01-01T00:00:00Z"}}', "expired"),
            ('{"$schema_version": 1, "cognito": {"expires_at": "2999-01-01T00:00:00Z"}}', "present"),
        ]
        for text, want in cases:
            with open(auth, "w") as fh:
                fh.write(text)
            os.chmod(auth, 0o600)
            self.assertEqual(report_fields(self.debug())["auth_state"], [want], text)
        os.remove(auth)
        os.mkdir(auth)  # a directory where the file should be
        self.assertEqual(report_fields(self.debug())["auth_state"], ["unreadable"])

    def test_state_word_not_taken_from_the_path(self):
        # The configuration directory's name holds the words a text match
        # would look for; the state still comes from the error's code.
        cfg = os.path.join(self.root, "not present parse schema_version")
        os.makedirs(os.path.join(cfg, "auth.json"))
        out = self.debug(env={"BRINWEX_CONFIG_DIR": cfg})
        self.assertEqual(report_fields(out)["auth_state"], ["unreadable"])

    def test_socket_path_choice(self):
        os.makedirs(self.config_dir, exist_ok=True)
        published = os.path.join(self.root, "published.sock")
        with open(os.path.join(self.config_dir, "brinwexd.sock.path"), "w") as fh:
            fh.write(published)
        self.assertEqual(report_fields(self.debug())["daemon_sock"], [published])
        env_sock = os.path.join(self.root, "env.sock")
        out = self.debug(env={"BRINWEX_DAEMON_SOCKET": env_sock})
        self.assertEqual(report_fields(out)["daemon_sock"], [env_sock])
        # The probe dials the variable's path, not the published one.
        self.assertIn(env_sock, report_fields(out)["daemon_ping"][0])

    def test_unreadable_log_is_reported(self):
        os.makedirs(self.log_path())
        out = self.debug()
        f = report_fields(out)
        self.assertEqual(f["recent_log_lines"], ["0"])
        self.assertIn("log_read_error", f)

    def test_colour_only_on_a_terminal(self):
        r = self.run_brinwex_pty("debug")
        self.assertEqual(r.status, 0, r)
        self.assertIn(ESC, r.stdout)
        plain = re.sub(rb"\x1b\[[0-9;]*m", b"", r.stdout).decode()
        self.assertEqual(plain.splitlines()[0], "brinwex debug")
        self.assertTrue(plain.splitlines()[1].startswith("version="))
        r = self.run_brinwex_pty("debug", env={"NO_COLOR": "1"})
        self.assertNotIn(ESC, r.stdout)
        self.assertTrue(r.stdout.decode().startswith("version="))


if __name__ == "__main__":
    unittest.main()
