"""The completion scripts of the `org` and `daemon` groups in real shells,
both groups at once: sourced again and again in any order, and installed
for every new session exactly as `completion <shell> --help` says. Every
shell runs with the test's private HOME and none of the user's start-up
files (bash --norc --noprofile, zsh -f, fish with its configuration
folders inside that HOME)."""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import time
import unittest

from brinwex_e2e import BIN, BrinwexTestCase

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
GROUPS = ("org", "daemon")
ORG_SUBS = "completion current help list switch"
DAEMON_SUBS = "completion help start status stop"
# Orders of sourcing, each ending with both groups loaded.
ORDERS = [
    ("org", "daemon"),
    ("daemon", "org"),
    ("org", "daemon", "org"),
    ("daemon", "org", "daemon", "org"),
    ("org", "org", "daemon", "daemon"),
    ("daemon", "daemon", "daemon", "org", "org", "daemon"),
]
# Typed words (the last one is being completed) and what every order offers.
BOTH = [
    (["brinwex", ""], "daemon org"),
    (["brinwex", "o"], "org"),
    (["brinwex", "org", ""], ORG_SUBS),
    (["brinwex", "org", "list", "--t"], "--timeout"),
    (["brinwex", "daemon", "st"], "start status stop"),
    (["brinwex", "daemon", "stop", "--g"], "--grace"),
    (["brinwex", "daemon", "help", "s"], "start status stop"),
    (["brinwex", "nothing", ""], ""),
]

# For each group and depth, a word with nothing to offer and one with
# something (the last word is being completed).
ERREXIT_CASES = [
    (["brinwex", "zz"], ""),
    (["brinwex", "o"], "org"),
    (["brinwex", "nothing", ""], ""),
    (["brinwex", "org", "zz"], ""),
    (["brinwex", "org", "s"], "switch"),
    (["brinwex", "org", "switch", ""], ""),
    (["brinwex", "org", "list", ""], ""),
    (["brinwex", "org", "list", "--zz"], ""),
    (["brinwex", "org", "list", "--t"], "--timeout"),
    (["brinwex", "org", "list", "--timeout", ""], ""),
    (["brinwex", "org", "help", "zz"], ""),
    (["brinwex", "org", "help", "l"], "list"),
    (["brinwex", "daemon", "zz"], ""),
    (["brinwex", "daemon", "st"], "start status stop"),
    (["brinwex", "daemon", "stop", ""], ""),
    (["brinwex", "daemon", "stop", "--zz"], ""),
    (["brinwex", "daemon", "stop", "--g"], "--grace"),
    (["brinwex", "daemon", "completion", "zz"], ""),
    (["brinwex", "daemon", "completion", "b"], "bash"),
]


def tab_lines(text):
    return [line[1:] for line in text.splitlines() if line.startswith("\t")]


def persist_lines(help_text):
    """The commands under "for every new session", as printed (without the
    lines for zsh's start-up file)."""
    text = help_text.split("for every new session", 1)[1].split("You will need", 1)[0]
    return tab_lines(text.split("your .zshrc", 1)[0])


def zshrc_lines(help_text):
    """The lines the zsh instructions ask to put into .zshrc."""
    return tab_lines(help_text.split("your .zshrc", 1)[1].split("You will need", 1)[0])


class CompletionCase(BrinwexTestCase):
    def setUp(self):
        super().setUp()
        # `brinwex` on PATH, as the printed instructions call it.
        os.symlink(BIN, os.path.join(self.bin_dir, "brinwex"))
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.home, ".config")
        self.env["XDG_DATA_HOME"] = os.path.join(self.home, ".local", "share")

    def script(self, group, shell):
        path = os.path.join(self.root, "%s.%s" % (group, shell))
        if not os.path.exists(path):
            r = self.run_brinwex(group, "completion", shell)
            self.assertEqual(r.status, 0, r)
            with open(path, "wb") as f:
                f.write(r.stdout)
        return path

    def shell(self, argv, env=None, **kw):
        return subprocess.run(argv, env=env or self.env, cwd=self.home, capture_output=True, timeout=300, **kw)

    def install_as_printed(self, shell, runner, groups=GROUPS, env=None):
        """Runs each group's printed "every new session" commands in
        `runner`; returns the last group's help text."""
        for group in groups:
            r = self.run_brinwex(group, "completion", shell, "--help")
            self.assertEqual(r.status, 0, r)
            lines = persist_lines(r.stdout.decode())
            self.assertTrue(lines, r.stdout)
            for line in lines:
                p = self.shell(runner + [line], **({"env": env} if env else {}))
                self.assertEqual(p.returncode, 0, (line, p))
        return r.stdout.decode()


BASH_PROBE = r'''
probe() {
    COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    local fn; fn="$(complete -p brinwex 2>/dev/null | sed -n 's/.*-F \([^ ]*\).*/\1/p')"
    COMPREPLY=()
    "$fn" brinwex "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort -u | tr '\n' ' '; echo
}
'''


def bash_probe_calls(cases):
    return "".join("probe %s\n" % " ".join("'%s'" % w for w in words) for words, _ in cases)


def want_lines(cases):
    return [want for _, want in cases]


class BashTest(CompletionCase):
    def test_sourcing_again_in_any_order_keeps_both_groups(self):
        for order in ORDERS:
            with self.subTest(order=order):
                sources = "".join('source "%s"\n' % self.script(g, "bash") for g in order)
                p = self.shell(["bash", "--norc", "--noprofile", "-c", BASH_PROBE + sources + bash_probe_calls(BOTH)])
                self.assertEqual(p.returncode, 0, p)
                self.assertEqual([line.strip() for line in p.stdout.decode().splitlines()], want_lines(BOTH), p)

    def test_one_group_alone_offers_only_itself(self):
        sources = 'source "%s"\nsource "%s"\n' % (self.script("org", "bash"), self.script("org", "bash"))
        cases = [(["brinwex", ""], "org"), (["brinwex", "daemon", ""], ""), (["brinwex", "org", "s"], "switch")]
        p = self.shell(["bash", "--norc", "--noprofile", "-c", BASH_PROBE + sources + bash_probe_calls(cases)])
        self.assertEqual(p.returncode, 0, p)
        self.assertEqual([line.strip() for line in p.stdout.decode().splitlines()], want_lines(cases))

    def test_another_completion_that_calls_back_cannot_recurse(self):
        # Something else registered for brinwex first, and it hands the lines
        # it does not know to whatever completes brinwex now.
        other = os.path.join(self.root, "other.bash")
        with open(other, "w") as f:
            f.write('_other() { local f; f="$(complete -p brinwex | sed -n "s/.*-F \\([^ ]*\\).*/\\1/p")"\n'
                    '  [[ ${COMP_WORDS[1]} == x* ]] && { COMPREPLY+=(xtra); return; }\n'
                    '  [[ $f != _other ]] && "$f" "$@"; COMPREPLY+=(xtra); }\n'
                    'complete -F _other brinwex\n')
        sources = 'source "%s"\n' % other + "".join(
            'source "%s"\n' % self.script(g, "bash") for g in ("org", "daemon", "org"))
        cases = [(["brinwex", ""], "daemon org xtra"), (["brinwex", "x"], "xtra"),
                 (["brinwex", "org", "l"], "list"), (["brinwex", "zzz", ""], "xtra")]
        p = self.shell(["bash", "--norc", "--noprofile", "-c", BASH_PROBE + sources + bash_probe_calls(cases)])
        self.assertEqual(p.returncode, 0, p)
        self.assertEqual([line.strip() for line in p.stdout.decode().splitlines()], want_lines(cases))

    def test_sourcing_under_errexit_and_pipefail_keeps_the_shell(self):
        # A script run with set -eo pipefail, no completion for brinwex yet.
        sources = 'source "%s"\nsource "%s"\n' % (self.script("org", "bash"), self.script("daemon", "bash"))
        p = self.shell(["bash", "--norc", "--noprofile", "-c",
                        "set -eo pipefail\n" + sources + "complete -p brinwex\necho still-here\n"])
        self.assertEqual(p.returncode, 0, p)
        self.assertEqual(p.stdout.decode().splitlines(), ["complete -F _brinwex brinwex", "still-here"], p)

    def test_completing_under_errexit_and_pipefail_keeps_the_shell(self):
        # compgen fails when nothing matches; a shell run with set -eo
        # pipefail must outlive every Tab, with or without something to offer.
        sources = 'source "%s"\nsource "%s"\n' % (self.script("org", "bash"), self.script("daemon", "bash"))
        p = self.shell(["bash", "--norc", "--noprofile", "-c", "set -eo pipefail\n" + BASH_PROBE + sources +
                        bash_probe_calls(ERREXIT_CASES) + "echo still-here\n"])
        self.assertEqual(p.returncode, 0, p)
        self.assertEqual([line.strip() for line in p.stdout.decode().splitlines()],
                         want_lines(ERREXIT_CASES) + ["still-here"], p)

    def test_a_failing_earlier_completion_under_errexit_keeps_the_shell(self):
        # Something else registered for brinwex first and returns 1 when it
        # has nothing to offer, as completions may.
        other = os.path.join(self.root, "other.bash")
        with open(other, "w") as f:
            f.write('_other() { [[ ${COMP_WORDS[COMP_CWORD]} == x* ]] && COMPREPLY=(xtra); }\n'
                    'complete -F _other brinwex\n')
        sources = 'source "%s"\n' % other + 'source "%s"\nsource "%s"\n' % (
            self.script("org", "bash"), self.script("daemon", "bash"))
        cases = [(["brinwex", "zz"], ""), (["brinwex", "x"], "xtra"), (["brinwex", "zzz", "y"], ""),
                 (["brinwex", "zzz", "x"], "xtra"), (["brinwex", "org", "zz"], "")]
        p = self.shell(["bash", "--norc", "--noprofile", "-c", "set -eo pipefail\n" + BASH_PROBE + sources +
                        bash_probe_calls(cases) + "echo still-here\n"])
        self.assertEqual(p.returncode, 0, p)
        self.assertEqual([line.strip() for line in p.stdout.decode().splitlines()],
                         want_lines(cases) + ["still-here"], p)

    @unittest.skipUnless(os.path.exists(BASH_COMPLETION), "bash-completion not installed")
    def test_printed_instructions_work_with_bash_completion(self):
        runner = ["bash", "--norc", "--noprofile", "-c"]
        self.install_as_printed("bash", runner)
        self.install_as_printed("bash", runner, groups=("org",))  # once more: harmless
        # A new session: bash-completion finds the file on the first Tab of
        # brinwex (its loader is what `complete -D` runs).
        p = self.shell(runner + ['source "%s"\n' % BASH_COMPLETION + BASH_PROBE +
                                 'complete -p brinwex >/dev/null 2>&1 && echo preloaded\n'
                                 '_completion_loader brinwex\n' + bash_probe_calls(BOTH)])
        self.assertEqual(p.returncode, 0, p)
        self.assertEqual([line.strip() for line in p.stdout.decode().splitlines()], want_lines(BOTH), p)


class ZshCase(CompletionCase):
    def setUp(self):
        super().setUp()
        if not shutil.which("zsh"):
            self.skipTest("zsh not installed")
        self.env["ZDOTDIR"] = self.home


ZSH_PROBE = r'''
autoload -U compinit; compinit -u -D
# What _describe would offer, one word per line: the completion system's own
# widgets cannot run outside the line editor.
_describe() {
    local n=${@[-1]} w
    for w in "${(@)${(@P)n}%%:*}"; do [[ $w == "${words[CURRENT]}"* ]] && print -r -- $w; done
    return 0
}
probe() {
    local -a words; words=("$@"); local CURRENT=$#
    local out; out="$("$_comps[brinwex]" 2>&1)"
    print -r -- "${(j: :)${(@ou)${(f)out}}}"
}
'''


class ZshTest(ZshCase):
    def test_sourcing_again_in_any_order_keeps_both_groups(self):
        for order in ORDERS:
            with self.subTest(order=order):
                sources = "".join('source "%s"\n' % self.script(g, "zsh") for g in order)
                calls = "".join("probe %s\n" % " ".join("'%s'" % w for w in words) for words, _ in BOTH)
                p = self.shell(["zsh", "-f", "-c", ZSH_PROBE + sources + calls])
                self.assertEqual(p.returncode, 0, p)
                self.assertEqual([line.strip() for line in p.stdout.decode().splitlines()], want_lines(BOTH), p)

    def tab(self, setup, typed, expect, argv=("zsh", "-f", "-i")):
        """An interactive zsh on a terminal: runs setup, types `typed` and
        Tab, and returns the screen text once every string of expect shows
        (or after a generous deadline)."""
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.home)
            os.execvpe("zsh", list(argv), self.env)
        try:
            # Typing only once the set-up has run: zsh drops a Tab typed ahead.
            os.write(fd, setup.encode() + b"; print READY$((40+2))\n")
            seen = b""
            deadline = time.time() + 120
            while b"READY42" not in seen and time.time() < deadline:
                r, _, _ = select.select([fd], [], [], 0.1)
                if r:
                    seen += os.read(fd, 65536)
            os.write(fd, typed.encode() + b"\t\t")
            seen = b""
            while time.time() < deadline:
                plain = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", seen).decode(errors="replace")
                if all(e in plain for e in expect):
                    return plain
                r, _, _ = select.select([fd], [], [], 0.1)
                if r:
                    try:
                        seen += os.read(fd, 65536)
                    except OSError:
                        break
            return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", seen).decode(errors="replace")
        finally:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(fd)

    def test_printed_instructions_work_for_an_ordinary_user(self):
        # The system's folder first on fpath, as zsh has it: not the user's
        # to write into. The printed commands keep to the home directory.
        system = os.path.join(self.root, "site-functions")
        os.makedirs(system)
        env = dict(self.env, FPATH=system)
        text = self.install_as_printed("zsh", ["zsh", "-f", "-c"], env=env)
        self.assertEqual(os.listdir(system), [])
        written = [os.path.join(d, f) for d, _, files in os.walk(self.home) for f in files]
        self.assertEqual([os.path.basename(f) for f in written], ["_brinwex"], written)
        # A new session with the printed lines in .zshrc before compinit.
        lines = zshrc_lines(text)
        self.assertTrue(lines, text)
        with open(os.path.join(self.home, ".zshrc"), "w") as f:
            f.write("\n".join(lines) + "\nautoload -U compinit; compinit -u -D\n")
        cases = [
            ("brinwex ", ["daemon  -- Manage the brinwexd daemon", "org     -- Manage organization membership"]),
            ("brinwex org ", ["list ", "switch ", "current "]),
            ("brinwex daemon st", ["start   -- Start the brinwexd daemon", "stop    -- Stop the brinwexd daemon"]),
        ]
        for typed, expect in cases:
            with self.subTest(typed=typed):
                screen = self.tab("true", typed, expect, argv=("zsh", "-i"))
                for e in expect:
                    self.assertIn(e, screen)
                self.assertNotIn("nested", screen)

    def test_both_groups_sourced_twice_complete_at_the_prompt(self):
        sources = "; ".join('source "%s"' % self.script(g, "zsh") for g in ("org", "daemon", "org", "daemon"))
        expect = ["list ", "switch ", "current "]
        screen = self.tab("autoload -U compinit; compinit -u -D; " + sources, "brinwex org ", expect)
        for e in expect:
            self.assertIn(e, screen)
        self.assertNotIn("maximum nested function level", screen)


class FishTest(CompletionCase):
    def setUp(self):
        super().setUp()
        if not shutil.which("fish"):
            self.skipTest("fish not installed")

    def complete(self, argv, setup, cases):
        """What fish offers for each typed line, the offered words sorted."""
        calls = "".join("set -l r (complete -C '%s' | cut -f1 | sort -u); echo \"$r\"\n" % " ".join(words)
                        for words, _ in cases)
        p = self.shell(argv + [setup + calls])
        self.assertEqual(p.returncode, 0, p)
        return p.stdout.decode().splitlines()

    def test_sourcing_again_in_any_order_keeps_both_groups(self):
        cases = [c for c in BOTH if c[0][1] != "nothing"]
        for order in ORDERS:
            with self.subTest(order=order):
                setup = "".join("source '%s'\n" % self.script(g, "fish") for g in order)
                self.assertEqual(self.complete(["fish", "--no-config", "-c"], setup, cases), want_lines(cases))

    def test_commands_that_take_no_file_offer_none(self):
        with open(os.path.join(self.home, "notes.txt"), "w") as f:
            f.write("x")
        setup = "".join("source '%s'\n" % self.script(g, "fish") for g in GROUPS)
        cases = [(["brinwex", "org", "switch", ""], ""), (["brinwex", "org", "list", ""], ""),
                 (["brinwex", "daemon", "start", ""], ""), (["brinwex", "org", "completion", "zsh", ""], "")]
        self.assertEqual(self.complete(["fish", "--no-config", "-c"], setup, cases), want_lines(cases))

    def test_printed_instructions_work_from_the_completions_folder(self):
        # fish with its configuration folder inside the private HOME: it
        # finds brinwex.fish there on the first Tab of brinwex.
        runner = ["fish", "-c"]
        self.install_as_printed("fish", runner)
        self.assertEqual(os.listdir(os.path.join(self.home, ".config", "fish", "completions")), ["brinwex.fish"])
        cases = [c for c in BOTH if c[0][1] != "nothing"]
        self.assertEqual(self.complete(["fish", "-c"], "", cases), want_lines(cases))

if __name__ == "__main__":
    unittest.main()
