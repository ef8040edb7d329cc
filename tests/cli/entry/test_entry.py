"""The entry point as a user meets it: dispatch, flag form, help, version,
unknown words, exit statuses and the log sink."""
import os
import re
import shutil
import stat
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor

from brinwex_e2e import BIN, BrinwexTestCase
from fakedaemon import FakeDaemon

USAGE = b"Usage of brinwex:\n  -version\n    \tprint the build version and exit\n"
VERSION_RE = re.compile(rb"\Abrinwex v[0-9][^\n]*\nbuild  \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ  commit [0-9a-z]+\n\Z")
ESC = b"\x1b["


def help_text():
    rows = [
        ("brinwex", "Launch the TUI"),
        ("brinwex login", "Sign in (browser-loopback OAuth)"),
        ("brinwex logout", "Sign out (revokes session, removes auth.json)"),
        ("brinwex setup", "Detect coding agents and opt into wrapping them"),
        ("brinwex off", "Instantly bypass brinwex for NEW agent sessions (daemon-independent)"),
        ("brinwex on", "Re-enable brinwex interception for NEW agent sessions"),
        ("brinwex org", "Manage organization membership"),
        ("brinwex uninstall", "Fully remove brinwex (state + npm package). Same as `npx brinwex uninstall`."),
        ("brinwex --version", "Print the build version"),
        ("brinwex --help", "Show this message"),
    ]
    s = "brinwex — coding-agent context engineering, on your machine.\n\nUsage:\n"
    for cmd, desc in rows:
        s += "  " + cmd + " " * max(1, 21 - len(cmd)) + desc + "\n"
    s += "\nUninstall:\n  npm uninstall brinwex Remove the installed package\n"
    return s.encode()


class EntryTest(BrinwexTestCase):
    def test_help_words_print_plain_help_to_a_pipe(self):
        for args in (["help"], ["-h"], ["--help"], ["help", "extra"]):
            with self.subTest(args=args):
                r = self.run_brinwex(*args)
                self.assertEqual(r.status, 0)
                self.assertEqual(r.stdout, help_text())
                self.assertEqual(r.stderr, b"")

    def test_version_forms(self):
        for args in (["version"], ["-v"], ["--version", "extra", "words"], ["-version"], ["-version=true"], ["--version=1"]):
            with self.subTest(args=args):
                r = self.run_brinwex(*args)
                self.assertEqual(r.status, 0, r)
                self.assertRegex(r.stdout, VERSION_RE)
                self.assertEqual(r.stderr, b"")

    def test_flag_forms_that_open_the_dashboard_do_not_print_the_version(self):
        for args in ([], ["-"], ["--"], ["-version=false"], ["--", "-version"]):
            with self.subTest(args=args):
                r = self.run_brinwex(*args)
                self.assertNotIn(b"brinwex v", r.stdout)
                self.assertNotIn(b"flag", r.stderr)

    def test_unknown_words(self):
        for word, quoted in (("HELP", b'"HELP"'), ("", b'""'), ("st\tatus", b'"st\\tatus"')):
            with self.subTest(word=word):
                r = self.run_brinwex(word, "more")
                self.assertEqual(r.status, 1)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(
                    r.stderr,
                    b"brinwex: unknown command " + quoted + b"\n\n" + help_text() + b"unknown subcommand " + quoted + b"\n",
                )

    def test_flag_errors_are_shown_twice(self):
        cases = [
            (["-x"], b"flag provided but not defined: -x\n" + USAGE + b"flag provided but not defined: -x\n"),
            (["-version=maybe"], b'invalid boolean value "maybe" for -version: parse error\n' + USAGE
             + b'invalid boolean value "maybe" for -version: parse error\n'),
            (["---version"], b"bad flag syntax: ---version\n" + USAGE + b"bad flag syntax: ---version\n"),
            (["-help"], USAGE + b"flag: help requested\n"),
            # A name typed with control characters is shown escaped, never raw.
            (["--\x1b]0;PWN\x07"], b'flag provided but not defined: -"\\x1b]0;PWN\\a"\n' + USAGE
             + b'flag provided but not defined: -"\\x1b]0;PWN\\a"\n'),
            (["---\x1b[2J"], b'bad flag syntax: "---\\x1b[2J"\n' + USAGE + b'bad flag syntax: "---\\x1b[2J"\n'),
        ]
        for args, stderr in cases:
            with self.subTest(args=args):
                r = self.run_brinwex(*args)
                self.assertEqual(r.status, 1)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr, stderr)

    def test_a_help_request_with_a_value_changes_nothing_on_any_command(self):
        # A help flag, in either spelling and with any value, shows what the
        # bare flag shows on that command, with its exit status, and does
        # nothing else: with the service up, no request reaches it, and no
        # file under the test's folder changes.
        files = {
            os.path.join(self.config_dir, "config.toml"): "schema_version = 1\n",
            os.path.join(self.config_dir, "auth.json"): "{}",
            os.path.join(self.home, ".zshrc"): "export A=1\n",
        }
        # Nothing here may reach beyond this machine, should a command act.
        env = {"BRINWEX_BACKEND_BASE_URL": "https://127.0.0.1:1", "BRINWEX_LOGIN_OPEN_STUB": "1", "SHELL": "/bin/zsh"}
        # Each command (HELP stands where the flag goes) with the exit status
        # of its bare --help: login, logout and setup end with "flag: help
        # requested", the others succeed.
        commands = [
            (["on", "HELP"], 0), (["off", "HELP"], 0), (["activate", "HELP"], 0), (["deactivate", "HELP"], 0),
            (["login", "HELP"], 1), (["logout", "HELP"], 1), (["setup", "HELP"], 1), (["uninstall", "HELP"], 0),
            (["daemon", "HELP"], 0), (["daemon", "start", "HELP"], 0), (["daemon", "stop", "HELP"], 0),
            (["daemon", "status", "HELP"], 0), (["daemon", "HELP", "stop"], 0),
            (["daemon", "completion", "bash", "HELP"], 0),
            (["org", "HELP"], 0), (["org", "list", "HELP"], 0), (["org", "current", "HELP"], 0),
            (["org", "switch", "org_acme", "HELP"], 0), (["org", "HELP", "switch", "org_acme"], 0),
            (["org", "completion", "bash", "HELP"], 0),
        ]
        spellings = [flag + value for flag in ("--help", "-h") for value in ("", "=true", "=false", "=yes", "=", "=x")]
        spellings += ["-h=t", "--help=1"]
        fake = None

        def stop():
            if fake:
                fake.stop()

        def fresh():
            nonlocal fake
            stop()
            shutil.rmtree(self.config_dir, ignore_errors=True)
            shutil.rmtree(self.home, ignore_errors=True)
            for path, text in files.items():
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
            fake = FakeDaemon(self.config_dir).start()
            return self.tree()

        self.addCleanup(stop)
        before = fresh()
        # The spellings of one command run side by side: none may change
        # anything, so what changed is checked once they have all ended.
        with ThreadPoolExecutor(max_workers=4) as pool:
            for command, status in commands:
                def run(spelling, command=command):
                    return self.run_brinwex(*[spelling if w == "HELP" else w for w in command], env=env, timeout=60)
                runs = list(pool.map(run, spellings))
                changed = self.tree() != before or fake.requests() or fake.proc.poll() is not None
                if changed:
                    before = fresh()
                bare = runs[0]  # the bare --help
                with self.subTest(command=command):
                    self.assertEqual(bare.status, status, bare)
                    self.assertIn(b"sage", bare.stdout + bare.stderr, bare)
                    self.assertFalse(changed, "a file changed, or the service was asked or stopped")
                for spelling, r in zip(spellings, runs):
                    with self.subTest(command=command, spelling=spelling):
                        self.assertEqual((r.status, r.stdout, r.stderr), (bare.status, bare.stdout, bare.stderr))

    def tree(self):
        """Every file under the test's folder with its content, but the
        logs (brinwex's own and the fake service's)."""
        found = {}
        for d, _, names in os.walk(self.root):
            for name in names:
                path = os.path.join(d, name)
                if name in ("brinwex-tui.log", "brinwexd.log"):
                    continue
                if stat.S_ISREG(os.lstat(path).st_mode):
                    with open(path, "rb") as f:
                        found[path] = f.read()
                else:
                    found[path] = stat.S_IFMT(os.lstat(path).st_mode)
        return found

    def test_no_colour_without_a_terminal_or_with_no_color(self):
        for args in (["--help"], ["--version"]):
            r = self.run_brinwex(*args)
            self.assertNotIn(ESC, r.stdout)
            t = self.run_brinwex_pty(*args, env={"NO_COLOR": "1"})
            self.assertEqual(t.status, 0)
            self.assertNotIn(ESC, t.stdout)
        r = self.run_brinwex("HELP")
        self.assertNotIn(ESC, r.stderr)

    def test_colour_on_a_terminal(self):
        t = self.run_brinwex_pty("--help")
        self.assertEqual(t.status, 0)
        self.assertIn(ESC, t.stdout)
        plain = re.sub(rb"\x1b\[[0-9;]*m", b"", t.stdout)
        self.assertEqual(plain, help_text())
        v = self.run_brinwex_pty("--version")
        self.assertIn(ESC, v.stdout)
        self.assertRegex(re.sub(rb"\x1b\[[0-9;]*m", b"", v.stdout), VERSION_RE)

    def test_every_invocation_creates_the_log_sink(self):
        r = self.run_brinwex("--version")
        self.assertEqual(r.status, 0)
        self.assertEqual(self.mode_of(self.config_dir), 0o700)
        self.assertEqual(self.mode_of(os.path.join(self.config_dir, "brinwex-tui.log")), 0o600)

    def test_closed_standard_streams_never_reach_the_log(self):
        # With standard output or error closed, the log sink would otherwise
        # be opened on that number and receive what brinwex prints.
        for fd, args in ((1, ("--version",)), (2, ("no-such-command",))):
            with self.subTest(fd=fd):
                p = subprocess.run([BIN, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, preexec_fn=lambda: os.close(fd), timeout=120)
                self.assertEqual(p.returncode, 0 if fd == 1 else 1)
                with open(os.path.join(self.config_dir, "brinwex-tui.log"), "rb") as f:
                    log = f.read()
                self.assertNotIn(b"brinwex v", log)
                self.assertNotIn(b"unknown command", log)

    def test_unusable_config_dir_changes_no_output(self):
        # A file where the directory should be: the sink discards silently.
        with open(self.config_dir, "w") as f:
            f.write("not a directory")
        r = self.run_brinwex("--version")
        self.assertEqual(r.status, 0)
        self.assertRegex(r.stdout, VERSION_RE)
        self.assertEqual(r.stderr, b"")

    def test_config_dir_falls_back_without_home(self):
        r = self.run_brinwex("--version", env={"HOME": None, "BRINWEX_CONFIG_DIR": None, "XDG_CONFIG_HOME": None})
        self.assertEqual(r.status, 0)
        self.assertTrue(os.path.exists(os.path.join(self.tmp_dir, "brinwex", "brinwex-tui.log")))


if __name__ == "__main__":
    unittest.main()
