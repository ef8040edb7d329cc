"""A default build (cmake with no options) carries none of the test hooks:
its compile command for the dashboard's launcher does not define
BRINWEX_TEST_HOOKS, so the code that reads BRINWEX_TEST_PANIC_KEY is not in
what it compiles. The test build, which the end-to-end tests use, does have
them. Configures a throw-away build folder; compiles nothing."""
import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ["BRINWEX_SOURCE_DIR"]
BUILD_DIR = os.environ["BRINWEX_BUILD_DIR"]
LAUNCHER = os.path.join(SOURCE_DIR, "src", "cli", "cmd_tui.cpp")


def includes_launcher(path):
    """Whether a unity batch source file includes cmd_tui.cpp."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return False
    for m in re.finditer(r'#include\s+"([^"]+)"', text):
        if os.path.realpath(m.group(1)) == os.path.realpath(LAUNCHER):
            return True
    return False


def compile_command(build_dir):
    """The compiler's arguments for cmd_tui.cpp in build_dir, without a
    launcher such as ccache. A unity build compiles it inside a batch
    source, so the batch that includes it stands in for it."""
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)

    def path_of(e):
        return os.path.realpath(os.path.join(e["directory"], e["file"]))

    chosen = [e for e in entries if path_of(e) == os.path.realpath(LAUNCHER)]
    if not chosen:
        chosen = [e for e in entries if "unity" in os.path.basename(e["file"]) and includes_launcher(path_of(e))]
    for e in chosen:
        argv = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        if os.path.basename(argv[0]).startswith("ccache"):
            argv = argv[1:]
        return argv, e["directory"]
    raise AssertionError(f"no compile command for {LAUNCHER} in {build_dir}")


def preprocessed(build_dir):
    """cmd_tui.cpp as build_dir's compiler sees it."""
    argv, cwd = compile_command(build_dir)
    kept, skip = [], False
    for a in argv:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a == "-c":
            continue
        kept.append(a)
    r = subprocess.run(kept + ["-E", "-P"], cwd=cwd, capture_output=True, timeout=300)
    if r.returncode != 0:
        raise AssertionError(f"preprocessing failed: {r.stderr.decode(errors='replace')}")
    return r.stdout


class DefaultBuildTest(unittest.TestCase):
    def test_a_default_build_has_no_test_hooks(self):
        work = tempfile.mkdtemp(prefix="bwx-default-build-")
        try:
            env = {k: v for k, v in os.environ.items() if not k.startswith(("CMAKE_", "BRINWEX_"))}
            r = subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", work, "-G", "Ninja"], env=env,
                               capture_output=True, timeout=600)
            self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
            argv, _ = compile_command(work)
            self.assertFalse([a for a in argv if "BRINWEX_TEST_HOOKS" in a], argv)
            self.assertNotIn(b"BRINWEX_TEST_PANIC_KEY", preprocessed(work))
        finally:
            shutil.rmtree(work, ignore_errors=True)

    @unittest.skipUnless(os.environ.get("BRINWEX_TEST_HOOKS") == "1",
                         "the suite runs from a build without the test hooks (BRINWEX_TEST_HOOKS)")
    def test_the_test_build_has_them(self):
        # Without this the check above could pass by reading the wrong file.
        self.assertIn(b"BRINWEX_TEST_PANIC_KEY", preprocessed(BUILD_DIR))


if __name__ == "__main__":
    unittest.main()
