"""brinwex uninstall end to end, with a recording fake launchctl on PATH and
a fake service lock file that the fake removes when it boots the agent out."""
import glob
import json
import os
import signal
import subprocess
import time
import unittest

from brinwex_e2e import BIN, BrinwexTestCase

BEGIN = "# >>> @brinwexai/brinwex begin (managed)"
END = "# <<< @brinwexai/brinwex end (managed)"

HELP = (
    "brinwex uninstall — fully remove brinwex from this machine\n"
    "\n"
    "usage: brinwex uninstall [--keep-data] [--keep-package] [--dry-run]\n"
    "\n"
    "By default, removes:\n"
    "  - per-OS service entry (launchd / systemd user / Task Scheduler)\n"
    "  - managed shell-rc block injected on install\n"
    "  - auth.json, config.toml, brinwexd.lock, logs/ and cache/ (use --keep-data to preserve)\n"
    "  - the global npm package itself (use --keep-package to preserve the binary)\n"
    "\n"
    "Equivalent invocations (both do the same thing):\n"
    "  brinwex uninstall          (from a global install)\n"
    "  npx brinwex uninstall      (no global install needed)\n"
)

# Records its arguments; "bootout" makes the fake service go away (its lock
# file disappears), unless FAKE_LAUNCHCTL_EXIT asks for a refusal.
LAUNCHCTL = """#!/bin/sh
echo "$*" >> "$LAUNCHCTL_LOG"
if [ -n "$FAKE_LAUNCHCTL_SLEEP" ]; then exec sleep "$FAKE_LAUNCHCTL_SLEEP"; fi
if [ -n "$FAKE_LAUNCHCTL_EXIT" ]; then exit "$FAKE_LAUNCHCTL_EXIT"; fi
rm -f "$BRINWEX_CONFIG_DIR/brinwexd.lock"
exit 0
"""


class UninstallTest(BrinwexTestCase):
    def setUp(self):
        super().setUp()
        self.summary = os.path.join(self.root, "summary.json")
        self.launchctl_log = os.path.join(self.root, "launchctl.log")
        self.env["BRINWEX_UNINSTALL_SUMMARY_FILE"] = self.summary
        self.env["LAUNCHCTL_LOG"] = self.launchctl_log
        self.add_fake("launchctl", LAUNCHCTL)
        self.plist = os.path.join(self.home, "Library", "LaunchAgents", "ai.brinwex.daemon.plist")
        self.block = "\n".join([BEGIN, "export X=1", END])
        self.files = {
            os.path.join(self.home, ".zshrc"): "export A=1\n\n" + self.block + "\n",
            os.path.join(self.home, ".bashrc"): "keep me\n",
            self.plist: "<plist/>",
            os.path.join(self.config_dir, "auth.json"): "{}",
            os.path.join(self.config_dir, "config.toml"): "schema_version = 1\n",
            os.path.join(self.config_dir, "brinwexd.lock"): "4242\n1\n2\n",
            os.path.join(self.config_dir, "brinwex-tui.log"): "log\n",
            os.path.join(self.config_dir, "logs", "old.log"): "x",
            os.path.join(self.config_dir, "mitm-ca.pem"): "pem",
        }
        for path, text in self.files.items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def launchctl_calls(self):
        if not os.path.exists(self.launchctl_log):
            return []
        with open(self.launchctl_log) as f:
            return f.read().splitlines()

    def read_text(self, path):
        with open(path) as f:
            return f.read()

    def read_summary(self):
        with open(self.summary) as f:
            return f.read()

    def test_help_changes_nothing(self):
        for args in (["--help"], ["-h"], ["--dry-run", "-help"], ["-keep-data", "--h"]):
            r = self.run_brinwex("uninstall", *args)
            self.assertEqual(r.status, 0, r)
            self.assertEqual(r.stdout.decode(), HELP)
        for path in self.files:
            self.assertTrue(os.path.exists(path), path)
        self.assertEqual(self.launchctl_calls(), [])
        self.assertFalse(os.path.exists(self.summary))

    def test_unknown_flag(self):
        r = self.run_brinwex("uninstall", "--purge")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr.decode(),
                         "flag provided but not defined: -purge\n"
                         "Usage of brinwex uninstall:\n"
                         "  -dry-run\n    \tlog every action without writing\n"
                         "  -h\tshow help (shorthand)\n"
                         "  -help\n    \tshow help\n"
                         "  -keep-data\n    \tpreserve auth.json/config.toml/lock/logs/cache\n"
                         "  -keep-package\n    \tpreserve global npm package\n"
                         "  -verbose\n    \tinclude stack traces\n"
                         "flag provided but not defined: -purge\n")
        self.assertTrue(os.path.exists(self.plist))

    def test_flag_after_another_word_is_refused_and_nothing_changes(self):
        before = {p: self.read_text(p) for p in self.files}
        cases = [(["now", "--dry-run"], "--dry-run"), (["now", "later", "-keep-data"], "-keep-data"),
                 (["--keep-package", "now", "--dry-run"], "--dry-run"), (["--", "--dry-run"], "--dry-run"),
                 (["now", "--help"], "--help")]
        for args, word in cases:
            with self.subTest(args=args):
                r = self.run_brinwex("uninstall", *args)
                self.assertEqual(r.status, 1, r)
                msg = "flag provided after a non-flag argument: " + word + "\n"
                err = r.stderr.decode()
                self.assertTrue(err.startswith(msg + "Usage of brinwex uninstall:\n  -dry-run\n"), err)
                self.assertTrue(err.endswith("  -verbose\n    \tinclude stack traces\n" + msg), err)
                self.assertEqual(r.stdout, b"")
        self.assertEqual(self.launchctl_calls(), [])
        for path, text in before.items():
            self.assertEqual(self.read_text(path), text, path)
        self.assertFalse(os.path.exists(os.path.join(self.config_dir, "cleanup.lock")))
        self.assertFalse(os.path.exists(self.summary))

    def test_any_word_is_refused_and_nothing_changes(self):
        # `uninstall help`, or keep-data with its dashes forgotten, must not
        # wipe everything.
        before = {p: self.read_text(p) for p in self.files}
        cases = [(["help"], "help"), (["keep-data"], "keep-data"), (["status"], "status"),
                 (["--dry-run", "now", "-", "later"], "now"), (["--keep-data", "-"], "-"), (["--", "now"], "now"),
                 (["--help", "me"], "me")]
        for args, word in cases:
            with self.subTest(args=args):
                r = self.run_brinwex("uninstall", *args)
                self.assertEqual(r.status, 1, r)
                msg = 'unexpected argument "%s": brinwex uninstall takes flags only\n' % word
                err = r.stderr.decode()
                self.assertTrue(err.startswith(msg + "Usage of brinwex uninstall:\n  -dry-run\n"), err)
                self.assertTrue(err.endswith("  -verbose\n    \tinclude stack traces\n" + msg), err)
                self.assertEqual(r.stdout, b"")
        self.assertEqual(self.launchctl_calls(), [])
        for path, text in before.items():
            self.assertEqual(self.read_text(path), text, path)
        self.assertFalse(os.path.exists(os.path.join(self.config_dir, "cleanup.lock")))
        self.assertFalse(os.path.exists(self.summary))

    def test_full_run(self):
        # Whatever DISPLAY and SSH_CLIENT say, the per-user agent lives in gui/<uid>.
        r = self.run_brinwex("uninstall", "--keep-package", "--verbose",
                             env={"SSH_CLIENT": "10.0.0.1 5555 22", "DISPLAY": None})
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr, b"")
        self.assertEqual(self.launchctl_calls(), ["bootout gui/%d/ai.brinwex.daemon" % os.getuid()])
        # Removed: auth.json, config.toml, brinwex-tui.log and the run's own
        # cleanup.lock; the service's lock went with the service.
        self.assertEqual(self.read_summary(),
                         '{\n'
                         '  "rcBlocksRemoved": 1,\n'
                         '  "serviceFileRemoved": true,\n'
                         '  "serviceUnloadSucceeded": 1,\n'
                         '  "serviceUnloadFailedAllowed": 0,\n'
                         '  "serviceUnloadSkipped": false,\n'
                         '  "userDataFilesRemoved": 4,\n'
                         '  "userDataFilesSkipped": 5,\n'
                         '  "cleanupDataRequested": true,\n'
                         '  "dryRun": false,\n'
                         '  "errors": []\n'
                         '}')
        self.assertEqual(self.mode_of(self.summary), 0o600)
        with open(os.path.join(self.home, ".zshrc")) as f:
            self.assertEqual(f.read(), "export A=1\n")
        with open(os.path.join(self.home, ".bashrc")) as f:
            self.assertEqual(f.read(), "keep me\n")
        self.assertFalse(os.path.exists(self.plist))
        self.assertEqual(sorted(os.listdir(self.config_dir)), ["mitm-ca.pem"])
        self.assertEqual(glob.glob(self.summary + "*"), [self.summary])

    def test_refused_bootout_is_counted_as_tolerated_failure(self):
        os.remove(os.path.join(self.config_dir, "brinwexd.lock"))
        r = self.run_brinwex("uninstall", env={"FAKE_LAUNCHCTL_EXIT": "113"})
        self.assertEqual(r.status, 0, r)
        summary = json.loads(self.read_summary())
        self.assertEqual(summary["serviceUnloadSucceeded"], 0)
        self.assertEqual(summary["serviceUnloadFailedAllowed"], 1)
        self.assertTrue(summary["serviceFileRemoved"])
        self.assertEqual(summary["errors"], [])

    def test_dry_run_touches_nothing(self):
        before = {p: self.read_text(p) for p in self.files}
        r = self.run_brinwex("uninstall", "--dry-run")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.launchctl_calls(), [])
        for path, text in before.items():
            with open(path) as f:
                self.assertEqual(f.read(), text, path)
        self.assertFalse(os.path.exists(os.path.join(self.config_dir, "cleanup.lock")))
        summary = json.loads(self.read_summary())
        self.assertEqual(summary["rcBlocksRemoved"], 1)
        self.assertEqual(summary["userDataFilesRemoved"], 4)
        self.assertEqual(summary["userDataFilesSkipped"], 5)
        self.assertFalse(summary["serviceFileRemoved"])
        self.assertFalse(summary["serviceUnloadSkipped"])
        self.assertTrue(summary["dryRun"])

    def test_keep_data(self):
        r = self.run_brinwex("uninstall", "--keep-data")
        self.assertEqual(r.status, 0, r)
        summary = json.loads(self.read_summary())
        self.assertEqual(summary["userDataFilesRemoved"], 0)
        self.assertEqual(summary["userDataFilesSkipped"], 0)
        self.assertFalse(summary["cleanupDataRequested"])
        for name in ("auth.json", "config.toml", "brinwex-tui.log", "cleanup.lock"):
            self.assertTrue(os.path.exists(os.path.join(self.config_dir, name)), name)
        with open(os.path.join(self.config_dir, "cleanup.lock")) as f:
            lines = f.read().split("\n")
        self.assertEqual(len(lines), 3)
        self.assertTrue(lines[0].isdigit() and lines[1].isdigit() and lines[2] == "")
        self.assertEqual(self.mode_of(os.path.join(self.config_dir, "cleanup.lock")), 0o600)

    def test_no_launch_agent_is_skipped(self):
        os.remove(self.plist)
        os.remove(os.path.join(self.config_dir, "brinwexd.lock"))
        r = self.run_brinwex("uninstall")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.launchctl_calls(), [])
        summary = json.loads(self.read_summary())
        self.assertTrue(summary["serviceUnloadSkipped"])
        self.assertFalse(summary["serviceFileRemoved"])

    def test_default_summary_path_under_tmpdir(self):
        r = self.run_brinwex("uninstall", env={"BRINWEX_UNINSTALL_SUMMARY_FILE": None})
        self.assertEqual(r.status, 0, r)
        found = glob.glob(os.path.join(self.tmp_dir, "brinwex-uninstall-summary-*-*.json"))
        self.assertEqual(len(found), 1, os.listdir(self.tmp_dir))
        with open(found[0]) as f:
            self.assertEqual(json.load(f)["rcBlocksRemoved"], 1)

    def test_summary_write_failure_is_a_warning(self):
        r = self.run_brinwex("uninstall", env={"BRINWEX_UNINSTALL_SUMMARY_FILE": os.path.join(self.root, "no", "s.json")})
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.stderr.startswith(b"warning: summary write failed: "), r.stderr)

    def test_no_home_fails_without_summary(self):
        r = self.run_brinwex("uninstall", env={"HOME": None})
        self.assertEqual(r.status, 1, r)
        self.assertTrue(r.stderr.startswith(b"uninstall: cleanup: resolve paths: paths: resolve HOME: "), r.stderr)
        self.assertFalse(os.path.exists(self.summary))

    def test_interrupt_stops_launchctl_and_the_steps_after_it(self):
        env = dict(self.env)
        env["FAKE_LAUNCHCTL_SLEEP"] = "600"
        os.remove(os.path.join(self.config_dir, "brinwexd.lock"))
        p = subprocess.Popen([BIN, "uninstall"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + 120
        while not self.launchctl_calls() and time.time() < deadline:
            time.sleep(0.02)
        self.assertTrue(self.launchctl_calls())
        start = time.time()
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=300)
        # Far below the 600 s launchctl would sleep: the interrupt ended it.
        self.assertLess(time.time() - start, 120)
        self.assertEqual(p.returncode, 1, err)
        summary = json.loads(self.read_summary())
        # The step the interrupt came in finished; the ones after it did not start.
        self.assertEqual(summary["serviceUnloadFailedAllowed"], 1)
        self.assertTrue(summary["serviceFileRemoved"])
        self.assertEqual(summary["userDataFilesRemoved"], 0)
        self.assertEqual(summary["errors"], ["interrupted: the service's exit was not awaited",
                                             "interrupted: user data not wiped"])
        self.assertTrue(os.path.exists(os.path.join(self.config_dir, "auth.json")))

    def test_interrupt_during_the_wait_for_the_service_cancels_the_wipe(self):
        # The bootout is refused, so the service keeps holding its lock and
        # the run waits for it; the interrupt comes once the wait has begun.
        env = dict(self.env)
        env["FAKE_LAUNCHCTL_EXIT"] = "113"
        log = os.path.join(self.config_dir, "brinwex-tui.log")
        p = subprocess.Popen([BIN, "uninstall"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + 120
        while "msg=cleanup.service_wait" not in self.read_text(log) and time.time() < deadline:
            self.assertIsNone(p.poll())
            time.sleep(0.02)
        self.assertIn("msg=cleanup.service_wait", self.read_text(log))
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=300)
        self.assertEqual(p.returncode, 1, err)
        self.assertEqual(err, b"uninstall: interrupted; the clean-up steps not yet started did not run\n")
        self.assertEqual(out, b"")
        summary = json.loads(self.read_summary())
        self.assertEqual(summary["rcBlocksRemoved"], 1)
        self.assertTrue(summary["serviceFileRemoved"])
        self.assertEqual(summary["serviceUnloadFailedAllowed"], 1)
        self.assertEqual(summary["userDataFilesRemoved"], 0)
        self.assertEqual(summary["userDataFilesSkipped"], 0)
        self.assertTrue(summary["cleanupDataRequested"])
        self.assertEqual(summary["errors"], ["interrupted: stopped waiting for the service to exit",
                                             "interrupted: user data not wiped"])
        self.assertEqual(self.read_text(os.path.join(self.home, ".zshrc")), "export A=1\n")
        self.assertFalse(os.path.exists(self.plist))
        for name in ("auth.json", "config.toml", "brinwexd.lock", os.path.join("logs", "old.log")):
            self.assertTrue(os.path.exists(os.path.join(self.config_dir, name)), name)

if __name__ == "__main__":
    unittest.main()
