"""Every platform-neutral source of src/ and tests/ (all but *_linux.cpp,
*_macos.cpp and the static link's stand-ins) compiles with clang and LLVM's
libc++, without experimental flags, as Apple's toolchain builds it:
clang++-19 -std=c++20 -stdlib=libc++ -fsyntax-only, with the include paths
and definitions this build compiles the file with (its
compile_commands.json). Fails naming each file that does not, with
clang's first errors. Compiles nothing into the build folder."""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

SOURCE_DIR = os.path.realpath(os.environ["BRINWEX_SOURCE_DIR"])
BUILD_DIR = os.environ["BRINWEX_BUILD_DIR"]
CLANG = "clang++-19"
# Linked only into the fully static Linux binary.
STAND_INS = {os.path.join("src", "cli", "static_link.cpp")}
ERRORS_SHOWN = 5


def platform_neutral_sources():
    found = []
    for top in ("src", "tests"):
        for root, _, files in os.walk(os.path.join(SOURCE_DIR, top)):
            for name in files:
                if not name.endswith(".cpp") or name.endswith(("_linux.cpp", "_macos.cpp")):
                    continue
                rel = os.path.relpath(os.path.join(root, name), SOURCE_DIR)
                if rel not in STAND_INS:
                    found.append(rel)
    return sorted(found)


def preprocessor_flags(entry):
    """The -I, -isystem, -iquote, -D and -U options of one compile command."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept = []
    i = 0
    while i < len(args):
        a = args[i]
        for opt in ("-isystem", "-iquote", "-I", "-D", "-U"):
            if a == opt and i + 1 < len(args):
                kept += [a, args[i + 1]]
                i += 1
                break
            if a.startswith(opt) and len(a) > len(opt):
                kept.append(a)
                break
        i += 1
    return kept, entry["directory"]


def flags_by_source():
    """Each source's flags; a unity build's batch stands in for the files
    it includes."""
    with open(os.path.join(BUILD_DIR, "compile_commands.json")) as f:
        entries = json.load(f)
    # The build folder may sit inside the source tree (build/test): a batch
    # there is a batch, not a source.
    build = os.path.realpath(BUILD_DIR) + os.sep
    found = {}
    for e in entries:
        path = os.path.realpath(os.path.join(e["directory"], e["file"]))
        flags = preprocessor_flags(e)
        if path.startswith(SOURCE_DIR + os.sep) and not path.startswith(build):
            found[path] = flags
            continue
        try:
            with open(path) as f:
                batch = f.read()
        except OSError:
            continue
        for m in re.finditer(r'#include\s+"([^"]+\.cpp)"', batch):
            found.setdefault(os.path.realpath(os.path.join(os.path.dirname(path), m.group(1))), flags)
    return found


def check(rel, flags):
    """None when the file compiles, else its name with clang's first errors."""
    includes, directory = flags
    argv = [CLANG, "-std=c++20", "-stdlib=libc++", "-fsyntax-only", "-w", "-ferror-limit=" + str(ERRORS_SHOWN),
            *includes, os.path.join(SOURCE_DIR, rel)]
    r = subprocess.run(argv, cwd=directory, capture_output=True, text=True, timeout=600)
    if r.returncode == 0:
        return None
    errors = [line for line in r.stderr.splitlines() if ": error: " in line or ": fatal error: " in line]
    return rel + "\n" + "\n".join("    " + e for e in errors[:ERRORS_SHOWN] or r.stderr.splitlines()[-ERRORS_SHOWN:])


@unittest.skipUnless(sys.platform.startswith("linux"), "Linux: a Mac compiles with Apple's own clang and libc++")
class LibcxxTest(unittest.TestCase):
    def test_every_platform_neutral_file_compiles_with_libcxx(self):
        if shutil.which(CLANG) is None:
            message = f"{CLANG} is not installed (scripts/install-deps installs clang-19 and libc++-19-dev)"
            if os.environ.get("CI") == "true":
                self.fail(message)
            self.skipTest(message)
        sources = platform_neutral_sources()
        self.assertIn(os.path.join("src", "cli", "main.cpp"), sources)
        flags = flags_by_source()
        # A file this build does not compile (a test of a platform it is not
        # on has its own suffix) takes the flags of a file beside it: the
        # include paths and definitions are the package's.
        by_dir = {}
        for path, f in flags.items():
            by_dir.setdefault(os.path.dirname(path), f)
        jobs = []
        for rel in sources:
            path = os.path.join(SOURCE_DIR, rel)
            f = flags.get(path) or by_dir.get(os.path.dirname(path))
            self.assertIsNotNone(f, f"{rel}: no compile command for it or a file beside it in {BUILD_DIR}")
            jobs.append((rel, f))
        workers = max(2, len(os.sched_getaffinity(0)))
        with ThreadPoolExecutor(max_workers=workers) as pool:
            failed = [r for r in pool.map(lambda j: check(*j), jobs) if r]
        self.assertEqual(failed, [], f"{len(failed)} of {len(jobs)} files do not compile with {CLANG} and "
                                     f"libc++:\n" + "\n".join(failed))


if __name__ == "__main__":
    unittest.main()
