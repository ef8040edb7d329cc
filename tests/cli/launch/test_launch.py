"""`brinwex claude-exec` / `codex-exec` with recording fakes of the agents.

Each fake writes its argument list, its whole environment and its process
id: the same process id as the brinwex that was started shows that the
launcher replaced itself. Environments are compared whole, so a variable
that is set, set empty or removed is told apart.
"""
import json
import os
import subprocess
import sys
import unittest

from brinwex_e2e import BIN, BrinwexTestCase

NO_PROXY = "localhost,127.0.0.1,::1"
DEFAULT_PROXY = "http://127.0.0.1:7878"

FAKE_AGENT = """#!{python}
import json, os, sys
with open({record!r}, "w") as f:
    json.dump({{"argv": sys.argv, "env": dict(os.environ), "pid": os.getpid()}}, f)
"""

FAKE_SECURITY = """#!/bin/sh
printf '%s\\n' "$*" >> {log!r}
case "$1" in
find-certificate) exit 44 ;;
add-trusted-cert) exit {add_status} ;;
esac
exit 99
"""


def slug(path):
    return "".join(c if (c.isascii() and c.isalnum()) else "-" for c in path)


def model_line(model):
    return json.dumps({"type": "assistant", "message": {"model": model}}) + "\n"


class LaunchCase(BrinwexTestCase):
    def setUp(self):
        super().setUp()
        os.makedirs(self.config_dir, mode=0o700)
        self.records = {}
        for agent in ("claude", "codex"):
            record = os.path.join(self.root, agent + ".json")
            self.records[agent] = record
            self.add_fake(agent, FAKE_AGENT.format(python=sys.executable, record=record))
        self.ca_path = os.path.join(self.config_dir, "mitm-ca.pem")

    def launch(self, word, *args, env=None, cwd=None):
        """Runs brinwex; returns (status, stdout, stderr, brinwex pid, record or None)."""
        e = dict(self.env)
        for k, v in (env or {}).items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        agent = word.split("-")[0]
        if os.path.exists(self.records[agent]):
            os.unlink(self.records[agent])
        p = subprocess.Popen([BIN, word, *args], env=e, cwd=cwd or self.root,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = p.communicate(timeout=120)
        record = None
        if os.path.exists(self.records[agent]):
            with open(self.records[agent]) as f:
                record = json.load(f)
        self.sent_env = e
        return p.returncode, out, err, p.pid, record

    def expect_env(self, record, set_=None, removed=()):
        """The agent's environment is brinwex's input with exactly these changes."""
        want = dict(self.sent_env)
        for k in removed:
            want.pop(k, None)
        want.update(set_ or {})
        got = dict(record["env"])
        self.assertEqual(got, want)

    def write_ca(self):
        with open(self.ca_path, "w") as f:
            f.write("-----BEGIN CERTIFICATE-----\nCA\n-----END CERTIFICATE-----\n")
        os.chmod(self.ca_path, 0o644)


class TestClaudeExec(LaunchCase):
    ARGS = ["a b", "", "--resume", "$(id)", "*", "caf\u00e9", "--", "-x=1"]

    def test_replaces_itself_with_arguments_unchanged(self):
        status, out, err, pid, rec = self.launch("claude-exec", *self.ARGS)
        self.assertEqual((status, out, err), (0, b"", b""))
        self.assertEqual(rec["pid"], pid, "the agent must run in brinwex's own process")
        self.assertEqual(rec["argv"], [os.path.join(self.bin_dir, "claude"), *self.ARGS])

    def test_environment_in_interception_mode(self):
        self.write_ca()
        cases = [
            ("default: no intercept setting", {}),
            ("override mitm in capitals", {"BRINWEX_INTERCEPT": " MITM "}),
        ]
        for name, extra in cases:
            with self.subTest(name):
                env = {
                    "ANTHROPIC_BASE_URL": "http://127.0.0.1:7878",
                    "ANTHROPIC_API_URL": "",  # set empty: removed as well
                    "OPENAI_BASE_URL": "http://127.0.0.1:7878/v1",  # not Claude's: kept
                    "HTTPS_PROXY": "http://old",
                    **extra,
                }
                status, _, err, pid, rec = self.launch("claude-exec", "--resume", "abc", env=env)
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(rec["pid"], pid)
                self.expect_env(rec, set_={
                    "HTTPS_PROXY": DEFAULT_PROXY, "https_proxy": DEFAULT_PROXY,
                    "NO_PROXY": NO_PROXY, "no_proxy": NO_PROXY,
                    "NODE_EXTRA_CA_CERTS": self.ca_path,
                }, removed=("ANTHROPIC_BASE_URL", "ANTHROPIC_API_URL"))

    def test_no_authority_sets_no_certificate_variable(self):
        _, _, _, _, rec = self.launch("claude-exec")
        self.assertNotIn("NODE_EXTRA_CA_CERTS", rec["env"])
        _, _, _, _, rec = self.launch("claude-exec", env={"NODE_EXTRA_CA_CERTS": "/users/own.pem"})
        self.assertEqual(rec["env"]["NODE_EXTRA_CA_CERTS"], "/users/own.pem")

    def test_users_own_bundle_is_chained(self):
        self.write_ca()
        own = os.path.join(self.root, "own.pem")
        with open(own, "w") as f:
            f.write("OWN")
        _, _, _, _, rec = self.launch("claude-exec", env={"NODE_EXTRA_CA_CERTS": own})
        bundle = os.path.join(self.config_dir, "mitm-ca-bundle.pem")
        self.assertEqual(rec["env"]["NODE_EXTRA_CA_CERTS"], bundle)
        with open(bundle) as f, open(self.ca_path) as ca:
            self.assertEqual(f.read(), "OWN\n" + ca.read())
        self.assertEqual(self.mode_of(bundle), 0o644)
        inode = os.stat(bundle).st_ino
        self.launch("claude-exec", env={"NODE_EXTRA_CA_CERTS": own})
        self.assertEqual(os.stat(bundle).st_ino, inode, "an unchanged bundle is not rewritten")

    def test_environment_outside_interception_mode(self):
        cases = [
            ("override", {"BRINWEX_INTERCEPT": "off"}, None),
            ("config file", {}, "schema_version = 1\n[proxy]\nintercept = \"direct\"\n"),
        ]
        self.write_ca()
        for name, extra, config in cases:
            with self.subTest(name):
                if config:
                    with open(os.path.join(self.config_dir, "config.toml"), "w") as f:
                        f.write(config)
                env = {"ANTHROPIC_BASE_URL": "http://127.0.0.1:7878", "ANTHROPIC_API_URL": "", **extra}
                status, _, _, pid, rec = self.launch("claude-exec", "--print", env=env)
                self.assertEqual(status, 0)
                self.assertEqual(rec["pid"], pid)
                self.expect_env(rec)

    def test_proxy_address(self):
        proxy_file = os.path.join(self.config_dir, "brinwexd.proxy")
        cases = [
            ("published address", "127.0.0.1:9999\n", {}, "http://127.0.0.1:9999"),
            ("published IPv6 address", " [::1]:7000 ", {}, "http://[::1]:7000"),
            ("no port: environment", "localhost", {"BRINWEX_PROXY_URL": " http://10.0.0.1:1 "}, "http://10.0.0.1:1"),
            ("no port, no environment: default", "localhost", {}, DEFAULT_PROXY),
            ("no file: environment", None, {"BRINWEX_PROXY_URL": "http://10.0.0.2:2"}, "http://10.0.0.2:2"),
            ("blank environment: default", None, {"BRINWEX_PROXY_URL": "  "}, DEFAULT_PROXY),
        ]
        for name, content, env, want in cases:
            with self.subTest(name):
                if content is None:
                    if os.path.exists(proxy_file):
                        os.unlink(proxy_file)
                else:
                    with open(proxy_file, "w") as f:
                        f.write(content)
                for word in ("claude-exec", "codex-exec"):
                    _, _, _, _, rec = self.launch(word, env=env)
                    self.assertEqual(rec["env"]["HTTPS_PROXY"], want, word)
                    self.assertEqual(rec["env"]["https_proxy"], want, word)

    def test_resume_pin_outside_interception_mode(self):
        projects = os.path.join(self.home, ".claude", "projects")
        work = os.path.join(self.root, "my.app")
        os.makedirs(work)
        os.makedirs(os.path.join(projects, "-p"))
        with open(os.path.join(projects, "-p", "abc.jsonl"), "w") as f:
            f.write(model_line("claude-opus-4-6") + model_line("claude-sonnet-4-5-20250929"))
        cwd_project = os.path.join(projects, slug(os.path.realpath(work)))
        os.makedirs(cwd_project)
        with open(os.path.join(cwd_project, "old.jsonl"), "w") as f:
            f.write(model_line("claude-opus-4-7"))
        os.utime(os.path.join(cwd_project, "old.jsonl"), (1000, 1000))
        with open(os.path.join(cwd_project, "new.jsonl"), "w") as f:
            f.write(model_line("claude-opus-4-6"))
        other_root = os.path.join(self.root, "claude-config")
        os.makedirs(os.path.join(other_root, "projects", "-q"))
        with open(os.path.join(other_root, "projects", "-q", "abc.jsonl"), "w") as f:
            f.write(model_line("claude-sonnet-4-0"))

        off = {"BRINWEX_INTERCEPT": "off"}
        cases = [
            ("resume by id", ["--resume", "abc"], off, "claude-sonnet-4-5-20250929[1m]"),
            ("continue: newest in the project", ["-c"], off, "claude-opus-4-6[1m]"),
            ("CLAUDE_CONFIG_DIR", ["-r", "abc"], {**off, "CLAUDE_CONFIG_DIR": other_root}, "claude-sonnet-4-0[1m]"),
            ("opt-out", ["--resume", "abc"], {**off, "BRINWEX_NO_RESUME_PIN": "1"}, None),
            ("model already chosen", ["--resume", "abc"], {**off, "ANTHROPIC_MODEL": "mine"}, "mine"),
            ("empty model variable does not opt out", ["--resume", "abc"], {**off, "ANTHROPIC_MODEL": ""},
             "claude-sonnet-4-5-20250929[1m]"),
            ("interception on never pins", ["--resume", "abc"], {}, None),
            ("glob id", ["--resume", "ab*"], off, None),
            ("no match", ["--resume", "zzz"], off, None),
        ]
        for name, args, env, want in cases:
            with self.subTest(name):
                status, _, _, pid, rec = self.launch("claude-exec", *args, env=env, cwd=work)
                self.assertEqual(status, 0)
                self.assertEqual(rec["pid"], pid)
                self.assertEqual(rec["argv"][1:], args)
                self.assertEqual(rec["env"].get("ANTHROPIC_MODEL"), want)

    def test_missing_agent_fails_and_starts_nothing(self):
        os.unlink(os.path.join(self.bin_dir, "claude"))
        status, out, err, _, rec = self.launch("claude-exec", "x")
        self.assertEqual(status, 1)
        self.assertEqual(out, b"")
        self.assertEqual(err, b"brinwex claude-exec: cannot find `claude` on PATH: "
                              b"exec: \"claude\": executable file not found in $PATH\n")
        self.assertIsNone(rec)


class TestCodexExec(LaunchCase):
    BASE_URLS = ["OPENAI_BASE_URL", "OPENAI_API_BASE", "chatgpt_base_url",
                 "BRINWEX_CODEX_OPENAI_BASE_URL", "BRINWEX_CODEX_CHATGPT_BASE_URL"]

    def base_env(self):
        env = {name: "http://127.0.0.1:7878/v1" for name in self.BASE_URLS}
        env["BRINWEX_CODEX_CHATGPT_BASE_URL"] = ""  # set empty: removed too
        env["ANTHROPIC_BASE_URL"] = "http://127.0.0.1:7878"  # not Codex's: kept
        env["NODE_EXTRA_CA_CERTS"] = "/users/own.pem"  # never touched by Codex's launcher
        return env

    def test_environment_in_interception_mode(self):
        self.write_ca()
        status, out, err, pid, rec = self.launch("codex-exec", "exec", "a b", env=self.base_env())
        self.assertEqual((status, out, err), (0, b"", b""))
        self.assertEqual(rec["pid"], pid)
        self.assertEqual(rec["argv"], [os.path.join(self.bin_dir, "codex"), "exec", "a b"])
        self.expect_env(rec, set_={
            "HTTPS_PROXY": DEFAULT_PROXY, "https_proxy": DEFAULT_PROXY,
            "NO_PROXY": NO_PROXY, "no_proxy": NO_PROXY,
        }, removed=self.BASE_URLS)

    def test_environment_outside_interception_mode(self):
        status, _, _, pid, rec = self.launch("codex-exec", env={**self.base_env(), "BRINWEX_INTERCEPT": "none"})
        self.assertEqual(status, 0)
        self.assertEqual(rec["pid"], pid)
        self.expect_env(rec)

    def test_pending_trust_is_retried_before_the_agent_starts(self):
        self.write_ca()
        marker = os.path.join(self.config_dir, ".ca-install-pending")
        log = os.path.join(self.root, "security.log")
        cases = [
            ("refused", 1, b"brinwex: ca-install retry: cainstall: security add-trusted-cert: exit status 1\n", True),
            ("trusted now", 0, b"brinwex: daemon CA installed into login keychain\n", False),
        ]
        for name, add_status, want_err, marker_stays in cases:
            with self.subTest(name):
                open(marker, "w").close()
                self.add_fake("security", FAKE_SECURITY.format(log=log, add_status=add_status))
                for mode in ({}, {"BRINWEX_INTERCEPT": "off"}):
                    open(marker, "w").close()
                    status, out, err, pid, rec = self.launch("codex-exec", env=mode)
                    self.assertEqual((status, out, err), (0, b"", want_err))
                    self.assertEqual(rec["pid"], pid)
                    self.assertEqual(os.path.exists(marker), marker_stays)
        with open(log) as f:
            self.assertIn("add-trusted-cert -r trustRoot -k " + self.home +
                          "/Library/Keychains/login.keychain-db " + self.ca_path, f.read())

    def test_retry_error_is_printed_and_the_agent_starts(self):
        status, out, err, pid, rec = self.launch("codex-exec", env={"BRINWEX_CONFIG_DIR": None, "HOME": None})
        self.assertEqual(status, 0)
        self.assertEqual(rec["pid"], pid)
        self.assertEqual(err, b"brinwex codex-exec: ca-install retry: cainstall: resolve configDir: "
                              b"config: home dir: $HOME is not defined\n")

    def test_missing_agent_fails(self):
        os.unlink(os.path.join(self.bin_dir, "codex"))
        status, _, err, _, _ = self.launch("codex-exec")
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith(b"brinwex codex-exec: cannot find `codex` on PATH: "), err)


if __name__ == "__main__":
    unittest.main()
