"""brinwex uninstall end to end, with a recording fake launchctl on PATH and
a fake service lock file that the fake removes when it boots the agent out."""
import glob
import json
import os
import re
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
        self.lay_out()

    def lay_out(self):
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
        # A name that would set the terminal's title is shown escaped, both times.
        r = self.run_brinwex("uninstall", "--\x1b]0;PWN\x07")
        self.assertEqual(r.status, 1)
        err = r.stderr.decode()
        msg = 'flag provided but not defined: -"\\x1b]0;PWN\\a"\n'
        self.assertTrue(err.startswith(msg + "Usage of brinwex uninstall:\n"), err)
        self.assertTrue(err.endswith(msg), err)
        self.assertNotIn("\x1b", err)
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
        # Each thing a real run would do, in order.
        cfg = self.config_dir
        self.assertEqual(r.stdout.decode().splitlines(), [
            "would remove the managed block from " + os.path.join(self.home, ".zshrc"),
            "would run launchctl bootout gui/%d/ai.brinwex.daemon" % os.getuid(),
            "would remove " + self.plist,
            "would wait for the service to exit (until %s/brinwexd.lock is gone)" % cfg,
            "would remove %s/auth.json" % cfg,
            "would remove %s/config.toml" % cfg,
            "would remove %s/brinwexd.lock" % cfg,
            "would remove %s/brinwex-tui.log" % cfg,
            "would remove %s/logs and everything in it" % cfg,
            "would remove %s if nothing else is left in it" % cfg,
        ])
        self.assertEqual(r.stderr, b"")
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

    def assert_errors_reported(self, r, summary_path):
        """Standard error holds one line per error of the summary, then
        where the summary is."""
        with open(summary_path) as f:
            errors = json.load(f)["errors"]
        self.assertTrue(errors)
        self.assertEqual(r.stderr.decode().splitlines(),
                         ["uninstall: " + e for e in errors] + ["uninstall: the summary is in " + summary_path])
        return errors

    def test_failures_are_reported_on_standard_error(self):
        # A directory where a data file is expected (root can't be kept out otherwise).
        os.remove(os.path.join(self.config_dir, "auth.json"))
        os.makedirs(os.path.join(self.config_dir, "auth.json", "inside"))
        r = self.run_brinwex("uninstall", env={"BRINWEX_UNINSTALL_SUMMARY_FILE": None})
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, b"")
        found = glob.glob(os.path.join(self.tmp_dir, "brinwex-uninstall-summary-*-*.json"))
        self.assertEqual(len(found), 1)
        errors = self.assert_errors_reported(r, found[0])
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].startswith("remove %s/auth.json: " % self.config_dir), errors)

    def test_home_naming_a_file_reports_every_failed_step(self):
        home_file = os.path.join(self.root, "home-file")
        with open(home_file, "w") as f:
            f.write("not a folder\n")
        r = self.run_brinwex("uninstall", "--keep-data", env={"HOME": home_file})
        self.assertEqual(r.status, 0, r)
        errors = self.assert_errors_reported(r, self.summary)
        # The four start-up files and the launch agent.
        self.assertEqual(len([e for e in errors if e.startswith("uninject %s/." % home_file)]), 4, errors)
        self.assertEqual(len([e for e in errors if e.startswith("service-darwin: remove %s/" % home_file)]), 1, errors)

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
        # the run waits for it; the interrupt comes once the wait has begun,
        # which shows from outside: the launch agent is gone, the lock is
        # still there and the process sleeps between its looks at the lock.
        if not os.path.exists("/proc/self/stat"):
            self.skipTest("needs /proc to see the process sleep")
        env = dict(self.env)
        env["FAKE_LAUNCHCTL_EXIT"] = "113"
        lock = os.path.join(self.config_dir, "brinwexd.lock")
        p = subprocess.Popen([BIN, "uninstall"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        def waiting():
            return not os.path.exists(self.plist) and os.path.exists(lock) and process_state(p.pid) == "S"

        deadline = time.time() + 120
        while not waiting() and time.time() < deadline:
            self.assertIsNone(p.poll())
            time.sleep(0.005)
        self.assertTrue(waiting())
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=300)
        self.assertEqual(p.returncode, 1, err)
        self.assertEqual(err.decode().splitlines(), [
            "uninstall: interrupted: stopped waiting for the service to exit",
            "uninstall: interrupted: user data not wiped",
            "uninstall: the summary is in " + self.summary,
            "uninstall: interrupted; the clean-up steps not yet started did not run"])
        self.assertEqual(out, b"")
        # No clean-up step writes records.
        self.assertEqual(self.read_text(os.path.join(self.config_dir, "brinwex-tui.log")), "log\n")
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

    def test_interrupt_during_the_data_wipe_stops_it(self):
        # Many log files, and the interrupt once the wipe has begun (the
        # first data file is gone). Should the wipe still win the race, the
        # next round has twice as many files.
        logs = os.path.join(self.config_dir, "logs")
        auth = os.path.join(self.config_dir, "auth.json")
        count = 40000
        for _ in range(3):
            self.lay_out()
            os.remove(os.path.join(self.config_dir, "brinwexd.lock"))  # nothing to wait for
            os.remove(os.path.join(logs, "old.log"))
            for i in range(count):
                open(os.path.join(logs, "f%06d.log" % i), "w").close()
            p = subprocess.Popen([BIN, "uninstall"], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.time() + 120
            while os.path.exists(auth) and p.poll() is None and time.time() < deadline:
                time.sleep(0.001)
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=300)
            if os.path.exists(logs):
                break
            count *= 2
        self.assertEqual(p.returncode, 1, err)
        summary = json.loads(self.read_summary())
        self.assertEqual(len(summary["errors"]), 1, summary)
        stop = re.fullmatch(r"interrupted: the wipe stopped (?:before (.*)|in %s after removing (\d+) entries there); "
                            r"the rest of the user data was kept" % re.escape(logs), summary["errors"][0])
        self.assertIsNotNone(stop, summary["errors"])
        left = len(os.listdir(logs))
        self.assertGreater(left, 0)
        if stop.group(2) is not None:
            # Exactly what it says it removed; nothing after the interrupt.
            self.assertEqual(left, count - int(stop.group(2)))
        else:
            self.assertTrue(os.path.exists(stop.group(1)))
            self.assertEqual(left, count)
        self.assertIn(b"uninstall: " + summary["errors"][0].encode() + b"\n", err)
        self.assertEqual(summary["rcBlocksRemoved"], 1)
        self.assertTrue(summary["serviceFileRemoved"])
        self.assertFalse(os.path.exists(auth))


def process_state(pid):
    """The state letter of pid's main thread ("S" while it sleeps)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return ""

if __name__ == "__main__":
    unittest.main()
