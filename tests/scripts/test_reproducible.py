"""A build with SOURCE_DATE_EPOCH set is reproducible: the build date that
brinwex stamps (its version line) is that time, not the time of the build,
and it is the only input of the build that changes with the clock. Two
release folders configured apart, at different times, compile the object
that carries the stamp byte for byte the same; and no source reads the
compiler's clock (__DATE__, __TIME__, __TIMESTAMP__). Compiles that one
object, not all of brinwex."""
import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ["BRINWEX_SOURCE_DIR"]
EPOCH = "1700000000"
EPOCH_DATE = "2023-11-14T22:13:20Z"


class ReproducibleBuildTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="bwx-reproducible-")
        self.addCleanup(shutil.rmtree, self.work, True)
        # No compiler cache: each folder compiles for itself.
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("CMAKE_", "BRINWEX_", "CCACHE_"))}
        self.env.update(SOURCE_DATE_EPOCH=EPOCH, CCACHE_DISABLE="1")

    def build_info(self, name):
        """Configures a release folder `name` and compiles its build-info
        object; returns (the generated source, the object's bytes)."""
        folder = os.path.join(self.work, name)
        r = subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                            "-DBRINWEX_TESTS=OFF"], env=self.env, capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(folder, "compile_commands.json")) as f:
            entries = json.load(f)
        source = os.path.join(folder, "generated", "build_info.cpp")
        chosen = [e for e in entries if os.path.realpath(os.path.join(e["directory"], e["file"])) == source]
        self.assertEqual(len(chosen), 1, [e["file"] for e in entries])
        argv = shlex.split(chosen[0]["command"])
        output = argv[argv.index("-o") + 1]
        r = subprocess.run(["ninja", "-C", folder, output], env=self.env, capture_output=True, text=True,
                           timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(source) as f:
            text = f.read()
        with open(os.path.join(folder, output), "rb") as f:
            return text, f.read()

    def test_two_builds_stamp_the_epoch_and_compile_the_same_bytes(self):
        first_text, first = self.build_info("a")
        second_text, second = self.build_info("b")
        self.assertIn(f'"{EPOCH_DATE}"', first_text)
        self.assertEqual(first_text, second_text)
        self.assertEqual(first, second, "the build-info objects of two builds differ")

    def test_no_source_reads_the_compilers_clock(self):
        clock = re.compile(r"\b__(DATE|TIME|TIMESTAMP)__\b")
        found = []
        for root, _, files in os.walk(os.path.join(SOURCE_DIR, "src")):
            for name in sorted(files):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for n, line in enumerate(f, 1):
                        if clock.search(line):
                            found.append(f"{os.path.relpath(path, SOURCE_DIR)}:{n}")
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main()
