"""cmake --install of the build folder the suite runs from, into a
temporary prefix: brinwex lands in bin and runs from there, found on PATH,
and the completion scripts of its command groups land where bash
(bash-completion), zsh and fish look for them under that prefix. Each
shell, started as a user's is, finds them under ~/.local, /usr/local and
another prefix exactly as the README's table says: by itself, or with the
set-up line it gives. The build writes those scripts by running the built
brinwex, and leaves nothing in the builder's HOME doing so."""
import os
import pty
import re
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BUILD_DIR = os.environ["BRINWEX_BUILD_DIR"]
SOURCE_DIR = os.environ["BRINWEX_SOURCE_DIR"]

# Where each shell's completion of the command brinwex is installed.
COMPLETIONS = {
    "bash": "share/bash-completion/completions/brinwex",
    "zsh": "share/zsh/site-functions/_brinwex",
    "fish": "share/fish/vendor_completions.d/brinwex.fish",
}
# The shells and the prefixes of the README's table.
SHELLS = ("bash", "zsh", "fish")
WHERE = ("~/.local", "/usr/local", "another prefix")
PROMPT = b"bwx> "
# Each shell's start-up file in its HOME, as a user has it: bash loads
# bash-completion (as Debian's ~/.bashrc does), zsh runs compinit after the
# set-up; fish sets where it looks for completions in its own configuration
# (/usr/share/fish/config.fish), from the environment it starts with.
START_UP = {
    "bash": (".bashrc", "PS1='bwx> '\n. /usr/share/bash-completion/bash_completion\n"),
    "zsh": (".zshrc", "PS1='bwx> '\n{set_up}autoload -Uz compinit && compinit\n"),
    "fish": (".config/fish/config.fish", "function fish_prompt; printf 'bwx> '; end\nfunction fish_greeting; end\n"),
}
# The folders each shell looks in for the completion of brinwex, one a
# line (bash: bash-completion's loader tries each with [[ -d ]]).
SEARCHED = {
    "bash": ". /usr/share/bash-completion/bash_completion; set -x; _completion_loader brinwex || :",
    "zsh": "{set_up}print -rl -- $fpath",
    "fish": "string join \\n -- $fish_complete_path",
}
# What printf prints of the two words of `brinwex <word>` once Tab has done.
RAN = re.compile(rb"<brinwex>\r\n<([^<>\r\n]*)>\r\n")


def install(prefix):
    env = {k: v for k, v in os.environ.items() if k != "DESTDIR"}
    r = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], env=env,
                       capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        raise AssertionError(f"cmake --install failed:\n{r.stdout}{r.stderr}")


def readme_text():
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        return f.read()


def readme_table():
    """The README's table of where each shell finds the completions:
    {(shell, where): "by itself", "XDG_DATA_DIRS" or "fpath"}."""
    lines = [line.strip() for line in readme_text().splitlines()]
    cells = lambda line: [c.strip().strip("`") for c in line.strip("|").split("|")]
    head = next((i for i, line in enumerate(lines) if line.startswith("| shell |")), None)
    assert head is not None, "the README has no table of where each shell finds the completions"
    columns = cells(lines[head])[1:]
    table = {}
    for line in lines[head + 2:]:
        if not line.startswith("|"):
            break
        row = cells(line)
        for where, needs in zip(columns, row[1:]):
            table[(row[0].split()[0], where)] = needs
    return table


def readme_set_up():
    """The README's set-up lines, with <prefix> in them: {"XDG_DATA_DIRS":
    its export (for the environment the shell starts with), "fpath": zsh's
    line before compinit}."""
    text = " ".join(readme_text().split())
    export = re.search(r"`(export XDG_DATA_DIRS=[^`]*)`", text)
    fpath = re.search(r"`(fpath=\([^`]*\))`", text)
    assert export and fpath, "the README gives no XDG_DATA_DIRS or fpath line"
    return {"XDG_DATA_DIRS": export.group(1), "fpath": fpath.group(1)}


def complete_at_prompt(shell, home, env, zshrc=""):
    """Starts shell interactively on a terminal, with its start-up file in
    home. At each prompt it types `brinwex o`, then `brinwex d`, each with a
    Tab, goes to the start of the line and runs it as a printf of its words;
    returns the second word of each as run, what Tab made of it."""
    name, text = START_UP[shell]
    path = os.path.join(home, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text.format(set_up=zshrc))
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(home)
            os.execvpe(shell, [shell, "-i"], env)
        finally:
            os._exit(127)
    seen = b""
    deadline = time.monotonic() + 120

    def read_until(found):
        nonlocal seen
        while not found():
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{shell}: no answer within the deadline; the terminal showed: {seen!r}")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError(f"{shell} ended; the terminal showed: {seen!r}")
                seen += chunk

    try:
        # Typing only at the prompt: the start-up file has run and the line
        # editor reads the keys.
        read_until(lambda: PROMPT in seen)
        words = []
        for word in (b"o", b"d"):
            start = len(seen)
            os.write(fd, b"brinwex " + word + b"\t\x01printf '<%s>\\n' \r")
            ran = []

            def answered():
                if not ran:
                    m = RAN.search(seen, start)
                    if not m:
                        return False
                    ran.append(m)
                return PROMPT in seen[ran[0].end():]

            read_until(answered)
            words.append(ran[0].group(1).decode())
        return words
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(fd)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="bwx-install-")
        cls.prefix = os.path.join(cls.work, "prefix")
        try:
            install(cls.prefix)
        except AssertionError:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise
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
        # Under ~/.local and another prefix each shell completes both
        # groups at its prompt: by itself, or only once its set-up is there.
        # /usr/local is not the test's to install into: there each shell
        # says where it looks instead.
        table = readme_table()
        self.assertEqual(sorted(table), sorted((shell, where) for shell in SHELLS for where in WHERE))
        set_ups = readme_set_up()
        # One install into ~/.local, which every session sees as its own:
        # its HOME is new, its .local that one.
        local = os.path.join(self.work, "local-home", ".local")
        install(local)
        for (shell, where), needs in sorted(table.items()):
            self.assertIn(needs, ["by itself", *set_ups], (shell, where))
            for set_up in [None] if needs == "by itself" else [None, needs]:
                finds = needs == "by itself" or set_up is not None
                with self.subTest(shell=shell, where=where, set_up=set_up):
                    home = tempfile.mkdtemp(prefix=shell + "-", dir=self.work)
                    if where == "~/.local":
                        os.symlink(local, os.path.join(home, ".local"))
                        prefix = os.path.join(home, ".local")
                    else:
                        prefix = "/usr/local" if where == "/usr/local" else self.prefix
                    env = dict(self.env, HOME=home, TERM="xterm-256color",
                               PATH=os.path.join(prefix, "bin") + ":/usr/local/bin:/usr/bin:/bin")
                    zshrc = ""
                    if set_up == "XDG_DATA_DIRS":
                        # As a login shell sets it from ~/.profile: the shell
                        # starts with it.
                        env["XDG_DATA_DIRS"] = subprocess.run(
                            ["sh", "-c", set_ups[set_up].replace("<prefix>", prefix) + '; printf %s "$XDG_DATA_DIRS"'],
                            env=self.env, capture_output=True, text=True, timeout=120, check=True).stdout
                    elif set_up == "fpath":
                        zshrc = set_ups[set_up].replace("<prefix>", prefix) + "\n"
                    if where == "/usr/local":
                        folder = os.path.join(prefix, os.path.dirname(COMPLETIONS[shell]))
                        searched = self.searched(shell, env, zshrc)
                        self.assertEqual(folder in searched, finds, f"{folder} among {searched}")
                    else:
                        want = ["org", "daemon"] if finds else ["o", "d"]
                        self.assertEqual(complete_at_prompt(shell, home, env, zshrc), want)

    def searched(self, shell, env, zshrc):
        """The folders shell looks in for brinwex's completion."""
        p = subprocess.run([shell, "-c", SEARCHED[shell].format(set_up=zshrc)], env=env, capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p)
        if shell == "bash":
            return re.findall(r"\[\[ -d (\S+) \]\]", p.stderr)
        return p.stdout.splitlines()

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
