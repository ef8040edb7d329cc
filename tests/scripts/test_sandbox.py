"""The sandbox scripts/test runs the suite in (scripts/sandbox.sh): its check
fails, naming them, on processes the tests left running, and ends them,
but not on processes of anything else; and the tests keep to it: their
scratch files go under TMPDIR, and every shell they start gets the test's
own environment, not the caller's."""
import ast
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from brinwex_e2e import alive

SOURCE_DIR = os.environ["BRINWEX_SOURCE_DIR"]
SANDBOX = os.path.join(SOURCE_DIR, "scripts", "sandbox.sh")
TESTS = os.path.join(SOURCE_DIR, "tests")


class SandboxCheckTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="bwx-sandbox-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def check(self, inside, grace=1):
        """Makes a sandbox, runs the shell text `inside` in it (with its HOME
        and TMPDIR), then the check. Returns (status, stderr, what `inside`
        printed)."""
        script = ('set -euo pipefail; source "$1"; sandboxes="$2"; dir="$(sandbox_new)"; '
                  'in_sandbox "$dir" sh -c "$3"; sandbox_check "$dir"')
        env = {"PATH": "/usr/bin:/bin", "HOME": self.work, "TMPDIR": self.work,
               "BRINWEX_SANDBOX_GRACE": str(grace)}
        r = subprocess.run(["bash", "-c", script, "bash", SANDBOX, self.work, inside], env=env,
                           capture_output=True, text=True, timeout=300)
        out, err = r.stdout.strip(), r.stderr
        return r.returncode, err, out

    def stranger(self):
        """A process of something else: started here, outside any sandbox."""
        p = subprocess.Popen(["sleep", "600"], cwd="/", env={"PATH": "/usr/bin:/bin"})
        self.addCleanup(p.wait)
        self.addCleanup(p.kill)
        return p.pid

    def test_a_process_left_running_fails_the_check_and_is_ended(self):
        other = self.stranger()
        # Detached from the shell that started it, as a server would be.
        status, err, out = self.check('sleep 600 </dev/null >/dev/null 2>&1 & echo $!')
        pid = int(out)
        self.addCleanup(lambda: alive(pid) and os.kill(pid, signal.SIGKILL))
        self.assertEqual(status, 1, err)
        self.assertIn("the tests left these processes running:\n", err)
        self.assertRegex(err, rf"(?m)^  {pid} sleep 600 $")
        self.assertNotIn(str(other), err)
        deadline = time.monotonic() + 60
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(alive(pid), "the left process is ended")
        self.assertTrue(alive(other), "another program's process is left alone")

    def test_a_process_found_by_its_working_folder(self):
        # No sandbox path in its environment or command line: only its
        # working folder is in the sandbox.
        status, err, out = self.check('cd "$TMPDIR"; env -i /bin/sleep 600 </dev/null >/dev/null 2>&1 & echo $!')
        pid = int(out)
        self.addCleanup(lambda: alive(pid) and os.kill(pid, signal.SIGKILL))
        self.assertEqual(status, 1, err)
        self.assertRegex(err, rf"(?m)^  {pid} /bin/sleep 600 $")

    def test_processes_that_end_in_time_and_strangers_pass(self):
        self.stranger()
        # Still running when the check starts, gone within its grace period.
        self.assertEqual(self.check("sleep 1 </dev/null >/dev/null 2>&1 &", grace=120), (0, "", ""))

    def test_files_left_are_named(self):
        status, err, _ = self.check('touch "$TMPDIR/left" "$HOME/.left"')
        self.assertEqual(status, 1, err)
        self.assertIn("the tests left these in their private HOME and TMPDIR:\n", err)
        self.assertRegex(err, r"(?m)^  .*/tmp/left$")
        self.assertRegex(err, r"(?m)^  .*/home/\.left$")


def source_files(*suffixes):
    for root, _, files in os.walk(TESTS):
        for name in sorted(files):
            if name.endswith(suffixes):
                yield os.path.join(root, name)


class TestsKeepToTheSandboxTest(unittest.TestCase):
    def test_no_scratch_path_under_a_fixed_tmp(self):
        # "/tmp/brinwex/brinwexd.sock" is the service's socket without a
        # TMPDIR: an expected value, never made by a test.
        fixed = re.compile(r"""["']/tmp/(?!brinwex/brinwexd\.sock["'])""")
        found = []
        for path in source_files(".cpp", ".hpp", ".py", ".sh"):
            with open(path, encoding="utf-8", errors="replace") as f:
                for n, line in enumerate(f, 1):
                    if fixed.search(line):
                        found.append(f"{os.path.relpath(path, SOURCE_DIR)}:{n}: {line.strip()}")
        self.assertEqual(found, [], "scratch files belong under TMPDIR (tests/support/scratch.hpp)")

    def test_every_shell_gets_the_tests_environment(self):
        shells = {"sh", "bash", "zsh", "fish", "dash"}
        runners = {"run", "Popen", "call", "check_call", "check_output"}
        found = []
        for path in source_files(".py"):
            with open(path, encoding="utf-8") as f:
                tree = ast.parse(f.read(), path)
            for node in ast.walk(tree):
                if not (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
                        and node.func.attr in runners and node.args and isinstance(node.args[0], ast.List)):
                    continue
                first = node.args[0].elts[0] if node.args[0].elts else None
                if not (isinstance(first, ast.Constant) and first.value in shells):
                    continue
                if not any(k.arg == "env" for k in node.keywords):
                    found.append(f"{os.path.relpath(path, SOURCE_DIR)}:{node.lineno}")
        self.assertEqual(found, [], "a shell started without env= gets the caller's environment")


if __name__ == "__main__":
    unittest.main()
