"""cmake --install of the build folder the suite runs from, into a
temporary prefix: brinwex lands in bin and runs from there, found on PATH,
and the completion scripts of its command groups land where bash
(bash-completion), zsh and fish look for them under that prefix, each
completing both groups. The build writes those scripts by running the
built brinwex, and leaves nothing in the builder's HOME doing so."""
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

BUILD_DIR = os.environ["BRINWEX_BUILD_DIR"]

# Where each shell's completion of the command brinwex is installed.
COMPLETIONS = {
    "bash": "share/bash-completion/completions/brinwex",
    "zsh": "share/zsh/site-functions/_brinwex",
    "fish": "share/fish/vendor_completions.d/brinwex.fish",
}


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="bwx-install-")
        cls.prefix = os.path.join(cls.work, "prefix")
        env = {k: v for k, v in os.environ.items() if k != "DESTDIR"}
        r = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix], env=env,
                           capture_output=True, text=True, timeout=600)
        if r.returncode != 0:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise AssertionError(f"cmake --install failed:\n{r.stdout}{r.stderr}")
        cls.env = {
            "HOME": os.path.join(cls.work, "home"),
            "BRINWEX_CONFIG_DIR": os.path.join(cls.work, "config"),
            "TMPDIR": cls.work,
            "PATH": os.path.join(cls.prefix, "bin") + ":/usr/local/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
        }
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if key in os.environ:
                cls.env[key] = os.environ[key]
        os.makedirs(cls.env["HOME"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_installed_program_runs_from_path(self):
        program = os.path.join(self.prefix, "bin", "brinwex")
        self.assertTrue(os.access(program, os.X_OK), os.listdir(self.prefix))
        found = subprocess.run(["sh", "-c", "command -v brinwex"], env=self.env, capture_output=True,
                               text=True, timeout=120)
        self.assertEqual(found.stdout.strip(), program)
        r = subprocess.run(["brinwex", "--version"], env=self.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r)
        self.assertTrue(r.stdout.startswith("brinwex "), r)

    def test_each_shell_finds_the_completion_of_both_groups(self):
        for shell, path in COMPLETIONS.items():
            with self.subTest(shell):
                with open(os.path.join(self.prefix, path)) as f:
                    text = f.read()
                for group in ("org", "daemon"):
                    self.assertIn(f"completion for brinwex {group}\n", text)

    def test_bash_completes_both_groups_from_the_installed_file(self):
        script = os.path.join(self.prefix, COMPLETIONS["bash"])
        cases = [
            (["brinwex", "o"], "org"),
            (["brinwex", "d"], "daemon"),
            (["brinwex", "org", "s"], "switch"),
        ]
        for words, want in cases:
            with self.subTest(words=words):
                line = " ".join("'%s'" % w for w in words)
                probe = ('source "$1"; COMP_WORDS=(%s); COMP_CWORD=%d; _brinwex; echo "${COMPREPLY[*]}"'
                         % (line, len(words) - 1))
                p = subprocess.run(["bash", "--norc", "--noprofile", "-c", probe, "bash", script], env=self.env,
                                   capture_output=True, text=True, timeout=120)
                self.assertEqual((p.returncode, p.stdout.strip()), (0, want), p)


class CompletionsStepTest(unittest.TestCase):
    def test_writing_the_completions_leaves_home_empty(self):
        # The build's own command for the step (ninja's), run with a fresh
        # HOME and its output sent to a folder of the test's.
        r = subprocess.run(["ninja", "-C", BUILD_DIR, "-t", "commands", "-s", "completions/bash/brinwex"],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        command = r.stdout.strip().splitlines()[-1]
        self.assertIn("WriteCompletions.cmake", command)
        work = tempfile.mkdtemp(prefix="bwx-completions-")
        self.addCleanup(shutil.rmtree, work, True)
        home, out = os.path.join(work, "home"), os.path.join(work, "out")
        os.makedirs(home)
        for shell in ("bash", "zsh", "fish"):
            os.makedirs(os.path.join(out, shell))
        command = re.sub(r"-DOUTPUT_DIR=\S+", lambda _: "-DOUTPUT_DIR=" + shlex.quote(out), command)
        env = {k: v for k, v in os.environ.items()
               if k not in ("BRINWEX_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")}
        env["HOME"] = home
        r = subprocess.run(["sh", "-c", command], env=env, capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(os.path.getsize(os.path.join(out, "bash", "brinwex")) > 0)
        left = [os.path.relpath(os.path.join(d, n), home) for d, dirs, files in os.walk(home) for n in dirs + files]
        self.assertEqual(left, [], "the build wrote into HOME")


if __name__ == "__main__":
    unittest.main()
