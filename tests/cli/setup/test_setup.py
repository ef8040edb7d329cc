"""brinwex setup end to end: detection, the written block, the prompt, and
setup followed by uninstall giving back every start-up file byte for byte."""
import json
import os
import subprocess
import unittest

from brinwex_e2e import BIN, BrinwexTestCase

BEGIN = "# >>> @brinwexai/brinwex begin (managed)"
END = "# <<< @brinwexai/brinwex end (managed)"
RECORDER = """#!/bin/sh
line="$(basename "$0") "
for a in "$@"; do line="$line[$a]"; done
echo "$line <${ANTHROPIC_BASE_URL-unset}> <${OPENAI_BASE_URL-unset}>" >> "$HOME/agent.log"
"""
AGENT = "#!/bin/sh\necho \"$0 $*\" >> \"$HOME/agent.log\"\n"


class SetupTest(BrinwexTestCase):
    def setUp(self):
        super().setUp()
        self.summary = os.path.join(self.root, "summary.json")
        self.env["BRINWEX_UNINSTALL_SUMMARY_FILE"] = self.summary
        self.add_fake("launchctl", "#!/bin/sh\nexit 0\n")

    def home_file(self, name):
        return os.path.join(self.home, name)

    def write(self, path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_nothing_installed(self):
        r = self.run_brinwex("setup")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout.decode(),
                         "Detected coding agents:\n"
                         "  - Claude Code  not found\n"
                         "  - Codex CLI    not found\n"
                         "  - Cursor       not found\n"
                         "\n"
                         "No wrappable agents detected (Claude Code or Codex CLI).\n"
                         "Install one, then re-run `brinwex setup`.\n")
        self.assertEqual(os.listdir(self.home), [])

    def test_non_interactive_wraps_all_and_reruns_are_current(self):
        self.add_fake("claude", AGENT)
        os.makedirs(self.home_file(".codex"))
        env = {"SHELL": "/bin/zsh"}
        r = self.run_brinwex("setup", env=env)
        self.assertEqual(r.status, 0, r)
        out = r.stdout.decode()
        self.assertIn("  ✓ Claude Code  on PATH\n  ✓ Codex CLI    config found\n  - Cursor       not found\n", out)
        self.assertIn("\nNon-interactive shell — wrapping all detected agents. Use --print to inspect only.\n", out)
        self.assertIn("\nUpdated %s (zsh) — wrapped: claude-code, codex\n" % self.home_file(".zshrc"), out)
        text = self.read(self.home_file(".zshrc")).decode()
        self.assertTrue(text.startswith(BEGIN + "\n"))
        self.assertTrue(text.endswith(END + "\n"))
        self.assertIn('  export OPENAI_BASE_URL="http://127.0.0.1:7878/v1"\n', text)
        self.assertEqual(self.mode_of(self.home_file(".zshrc")), 0o644)
        again = self.run_brinwex("setup", env=env)
        self.assertIn("Already current %s (zsh)" % self.home_file(".zshrc"), again.stdout.decode())

    def test_port_flag_defaults_to_7878_whatever_the_service_publishes(self):
        # The block's port comes from --port alone (default 7878, as the
        # usage text says); the service's published address plays no part.
        self.add_fake("codex", AGENT)
        os.makedirs(self.config_dir)
        with open(os.path.join(self.config_dir, "brinwexd.proxy"), "w") as f:
            f.write(" 127.0.0.1:9555\n")
        env = {"SHELL": "/bin/bash"}
        self.assertEqual(self.run_brinwex("setup", env=env).status, 0)
        text = self.read(self.home_file(".bashrc")).decode()
        self.assertIn('export ANTHROPIC_API_URL="http://127.0.0.1:7878"', text)
        self.assertNotIn("9555", text)
        self.assertEqual(self.run_brinwex("setup", "--port", "9000", env=env).status, 0)
        text = self.read(self.home_file(".bashrc")).decode()
        self.assertIn('export ANTHROPIC_API_URL="http://127.0.0.1:9000"', text)
        self.assertEqual(text.count(BEGIN), 1)
        self.assertEqual(self.run_brinwex("setup", "-port=0", env=env).status, 0)
        self.assertIn("http://127.0.0.1:7878", self.read(self.home_file(".bashrc")).decode())

    def test_dry_run_and_print_never_write(self):
        self.add_fake("claude", AGENT)
        r = self.run_brinwex("setup", "--dry-run", env={"SHELL": "/usr/bin/fish"})
        self.assertEqual(r.status, 0, r)
        self.assertIn("\n[dry-run] would update %s (profile) — wrapped: claude-code\n" % self.home_file(".profile"),
                      r.stdout.decode())
        self.assertIn("Undo anytime: `brinwex uninstall`, or set BRINWEX_NO_AGENT_WRAP=1 to disable wrapping.\n",
                      r.stdout.decode())
        r = self.run_brinwex("setup", "--print")
        self.assertIn("\nRe-run `brinwex setup` (without --print) to wrap the detected agents.\n", r.stdout.decode())
        self.assertEqual(os.listdir(self.home), [])

    def test_flag_after_another_word_is_refused_before_detection(self):
        self.add_fake("claude", AGENT)
        for args in (["now", "--print"], ["--port", "9000", "now", "--dry-run"], ["--", "-print"]):
            with self.subTest(args=args):
                r = self.run_brinwex("setup", *args, env={"SHELL": "/bin/bash"})
                self.assertEqual(r.status, 1, r)
                msg = b"flag provided after a non-flag argument: " + args[-1].encode() + b"\n"
                self.assertTrue(r.stderr.startswith(msg + b"Usage of brinwex setup:\n"), r.stderr)
                self.assertTrue(r.stderr.endswith(msg), r.stderr)
                self.assertEqual(r.stdout, b"")
        self.assertEqual(os.listdir(self.home), [])

    def test_a_word_or_a_port_out_of_range_is_refused_before_detection(self):
        # `setup help` or a forgotten dash must not edit .bashrc; a port no
        # agent can reach must not be written into it either.
        self.add_fake("claude", AGENT)
        words = "unexpected argument %s: brinwex setup takes flags only"
        port = "invalid value %s for flag -port: a port is 1 to 65535 (0 for the default)"
        cases = [(["help"], words % '"help"'), (["yes"], words % '"yes"'), (["--port", "9000", "now"], words % '"now"'),
                 (["--dry-run", "-"], words % '"-"'), (["--port=99999"], port % '"99999"'),
                 (["--port=65536"], port % '"65536"'), (["--port=4294967297"], port % '"4294967297"'),
                 (["--port", "-5"], port % '"-5"')]
        for args, msg in cases:
            with self.subTest(args=args):
                r = self.run_brinwex("setup", *args, env={"SHELL": "/bin/bash"})
                self.assertEqual(r.status, 1, r)
                err = r.stderr.decode()
                self.assertTrue(err.startswith(msg + "\nUsage of brinwex setup:\n  -dry-run\n"), err)
                self.assertTrue(err.endswith("\n" + msg + "\n"), err)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(os.listdir(self.home), [])
        # The ends of the range are ports.
        for p in ("1", "65535"):
            self.assertEqual(self.run_brinwex("setup", "--port=" + p, env={"SHELL": "/bin/bash"}).status, 0)
            self.assertIn('ANTHROPIC_API_URL="http://127.0.0.1:%s"' % p,
                          self.read(self.home_file(".bashrc")).decode())

    def test_flag_error(self):
        r = self.run_brinwex("setup", "--nope")
        self.assertEqual(r.status, 1)
        self.assertIn(b"flag provided but not defined: -nope\nUsage of brinwex setup:\n", r.stderr)
        self.assertIn(b"  -port int\n    \tproxy port to inject into the managed block (default 7878)\n", r.stderr)
        self.assertIn(b"  -y\talias for --yes\n", r.stderr)
        self.assertEqual(r.stdout, b"")

    def test_prompt_in_terminal(self):
        self.add_fake("claude", AGENT)
        self.add_fake("codex", AGENT)
        r = self.run_brinwex_pty("setup", env={"SHELL": "/bin/zsh"}, input_bytes=b"codex\n", timeout=120)
        self.assertEqual(r.status, 0, r)
        out = r.stdout.decode()
        self.assertIn("Wrap with Brinwex? Press Enter for all detected, list a subset\n"
                      "(e.g. `claude` or `codex`), or type `n` to skip.\n> ", out)
        self.assertIn("— wrapped: codex\n", out)
        text = self.read(self.home_file(".zshrc")).decode()
        self.assertIn("codex()", text)
        self.assertNotIn("claude()", text)

    def test_prompt_skip_in_terminal(self):
        self.add_fake("claude", AGENT)
        r = self.run_brinwex_pty("setup", env={"SHELL": "/bin/zsh"}, input_bytes=b"n\n", timeout=120)
        self.assertEqual(r.status, 0, r)
        self.assertIn("Skipped — no shell files changed.\n", r.stdout.decode())
        self.assertFalse(os.path.exists(self.home_file(".zshrc")))

    def test_round_trip_restores_every_start_up_file(self):
        self.add_fake("claude", AGENT)
        self.add_fake("codex", AGENT)
        layouts = {
            ".zshrc": b"export PATH=$HOME/bin:$PATH\nalias ll='ls -l'\n",
            ".bashrc": b"",
            ".profile": b"# profile\n\n\n",
            ".bash_profile": b"source ~/.bashrc\n",
        }
        for name, data in layouts.items():
            self.write(self.home_file(name), data)
        for shell in ("/bin/zsh", "/bin/bash", "/bin/sh"):
            r = self.run_brinwex("setup", env={"SHELL": shell})
            self.assertEqual(r.status, 0, r)
        for name in (".zshrc", ".bashrc", ".profile"):
            self.assertIn(BEGIN.encode(), self.read(self.home_file(name)), name)
        r = self.run_brinwex("uninstall")
        self.assertEqual(r.status, 0, r)
        for name, data in layouts.items():
            self.assertEqual(self.read(self.home_file(name)), data, name)
        with open(self.summary) as f:
            summary = json.load(f)
        self.assertEqual(summary["rcBlocksRemoved"], 3)
        self.assertEqual(summary["errors"], [])

    def test_round_trip_without_final_newline_and_empty_file(self):
        self.add_fake("claude", AGENT)
        self.write(self.home_file(".zshrc"), b"export A=1")
        self.assertEqual(self.run_brinwex("setup", env={"SHELL": "/bin/zsh"}).status, 0)
        self.assertTrue(self.read(self.home_file(".zshrc")).startswith(b"export A=1\n\n" + BEGIN.encode()))
        self.assertEqual(self.run_brinwex("uninstall").status, 0)
        self.assertEqual(self.read(self.home_file(".zshrc")), b"export A=1\n")

    def test_symlinked_start_up_file_stays_a_link(self):
        self.add_fake("claude", AGENT)
        target = os.path.join(self.root, "dotfiles", "zshrc")
        original = b"# managed by my dotfiles\nexport EDITOR=vi\n"
        self.write(target, original)
        os.chmod(target, 0o600)
        os.symlink("../dotfiles/zshrc", self.home_file(".zshrc"))
        self.assertEqual(self.run_brinwex("setup", env={"SHELL": "/bin/zsh"}).status, 0)
        self.assertTrue(os.path.islink(self.home_file(".zshrc")))
        self.assertEqual(os.readlink(self.home_file(".zshrc")), "../dotfiles/zshrc")
        self.assertIn(BEGIN.encode(), self.read(target))
        self.assertEqual(self.mode_of(target), 0o600)
        self.assertEqual(self.run_brinwex("uninstall").status, 0)
        self.assertTrue(os.path.islink(self.home_file(".zshrc")))
        self.assertEqual(self.read(target), original)
        self.assertEqual(os.listdir(os.path.dirname(target)), ["zshrc"])

    def test_hard_linked_start_up_file_keeps_both_names_in_step(self):
        self.add_fake("claude", AGENT)
        other = os.path.join(self.root, "dotfiles-zshrc")
        original = b"export EDITOR=vi\n"
        self.write(self.home_file(".zshrc"), original)
        os.link(self.home_file(".zshrc"), other)
        backup = self.home_file(".zshrc.brinwex-backup")
        r = self.run_brinwex("setup", env={"SHELL": "/bin/zsh"})
        self.assertEqual(r.status, 0, r)
        self.assertIn(f"Note: {self.home_file('.zshrc')} was rewritten in place because it has 2 hard links; a copy "
                      f"of its old text is in {backup}.\n".encode(), r.stdout)
        self.assertIn(BEGIN.encode(), self.read(other))
        self.assertEqual(self.read(other), self.read(self.home_file(".zshrc")))
        self.assertEqual(self.read(backup), original)
        r = self.run_brinwex("uninstall")
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"was rewritten in place because it has 2 hard links", r.stderr)
        self.assertEqual(self.read(other), original)
        self.assertEqual(os.stat(other).st_ino, os.stat(self.home_file(".zshrc")).st_ino)

    def test_start_up_file_linked_to_dev_null_is_refused_with_the_reason(self):
        self.add_fake("claude", AGENT)
        os.symlink("/dev/null", self.home_file(".zshrc"))
        r = self.run_brinwex("setup", env={"SHELL": "/bin/zsh"})
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stderr, f"setup: write {self.home_file('.zshrc')}: it leads to /dev/null, which keeps "
                                   f"nothing written to it\n".encode())
        self.assertEqual(os.readlink(self.home_file(".zshrc")), "/dev/null")
        # It reads as empty: uninstall finds no block there and no error.
        r = self.run_brinwex("uninstall")
        self.assertEqual((r.status, r.stderr), (0, b""), r)
        with open(self.summary) as f:
            self.assertEqual(json.load(f)["errors"], [])

    def test_fences_with_trailing_blanks_or_cr_are_found_again(self):
        self.add_fake("claude", AGENT)
        self.assertEqual(self.run_brinwex("setup", env={"SHELL": "/bin/zsh"}).status, 0)
        text = self.read(self.home_file(".zshrc"))
        # An editor left blanks and carriage returns on the fence lines.
        edited = text.replace(BEGIN.encode() + b"\n", BEGIN.encode() + b" \t\r\n").replace(
            END.encode() + b"\n", END.encode() + b"\r\n")
        self.write(self.home_file(".zshrc"), b"# mine\n\n" + edited)
        r = self.run_brinwex("setup", "--port", "9000", env={"SHELL": "/bin/zsh"})
        self.assertEqual(r.status, 0, r)
        after = self.read(self.home_file(".zshrc"))
        self.assertEqual(after.count(BEGIN.encode()), 1, after)
        self.assertIn(b"127.0.0.1:9000", after)
        self.assertEqual(self.run_brinwex("uninstall").status, 0)
        self.assertEqual(self.read(self.home_file(".zshrc")), b"# mine\n")

    def test_written_block_fails_open_under_real_shells(self):
        # The file setup writes, sourced by the real shell with this brinwex on
        # PATH: no service runs, so `brinwex status` fails and the real agent
        # starts with its arguments and without the proxy variables.
        os.symlink(BIN, os.path.join(self.bin_dir, "brinwex"))
        self.add_fake("claude", RECORDER)
        self.add_fake("codex", RECORDER)
        for shell, rc, argv in (("/bin/zsh", ".zshrc", ["zsh", "-f", "-c"]),
                                ("/bin/bash", ".bashrc", ["bash", "--norc", "--noprofile", "-c"]),
                                ("/bin/sh", ".profile", ["sh", "-c"])):
            with self.subTest(shell=shell):
                r = self.run_brinwex("setup", env={"SHELL": shell})
                self.assertEqual(r.status, 0, r)
                log = os.path.join(self.home, "agent.log")
                if os.path.exists(log):
                    os.remove(log)
                script = ". %s\nclaude 'two words' \"it's\"\ncodex -q\n" % self.home_file(rc)
                p = subprocess.run(argv + [script], env=self.env, capture_output=True, timeout=120)
                self.assertEqual(p.returncode, 0, p)
                with open(log) as f:
                    self.assertEqual(f.read(), "claude [two words][it's] <> <>\ncodex [-q] <> <>\n")


if __name__ == "__main__":
    unittest.main()
