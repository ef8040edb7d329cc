"""The lowest macOS the build is for: CMAKE_OSX_DEPLOYMENT_TARGET, whose
default the project sets (Apple's C++ library offers floating-point
std::to_chars, which the sources use, from macOS 13.4 on), a configure may
set another, and the README's macOS steps name the same version. Reads the
suite's build folder and configures a throw-away one; compiles nothing."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ["BRINWEX_SOURCE_DIR"]
BUILD_DIR = os.environ["BRINWEX_BUILD_DIR"]
# What the sources need of Apple's library: floating-point std::to_chars.
NEEDED = (13, 4)


def deployment_target(build_dir):
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        m = re.search(r"^CMAKE_OSX_DEPLOYMENT_TARGET:\w+=(.*)$", f.read(), re.M)
    return m.group(1) if m else None


def version(text):
    return tuple(int(n) for n in text.split("."))


class DeploymentTargetTest(unittest.TestCase):
    def test_the_build_sets_one_new_enough(self):
        target = deployment_target(BUILD_DIR)
        self.assertIsNotNone(target, "the build sets no CMAKE_OSX_DEPLOYMENT_TARGET")
        self.assertRegex(target, r"^\d+(\.\d+)+$")
        self.assertGreaterEqual(version(target), NEEDED)

    def test_the_readme_names_it(self):
        with open(os.path.join(SOURCE_DIR, "README.md")) as f:
            text = " ".join(f.read().split())
        named = re.findall(r"macOS (\d+(?:\.\d+)+) and later", text)
        self.assertEqual(named, [deployment_target(BUILD_DIR)])

    def test_a_configure_sets_another(self):
        work = tempfile.mkdtemp(prefix="bwx-macos-target-")
        self.addCleanup(shutil.rmtree, work, True)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("CMAKE_", "BRINWEX_"))}
        r = subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", work, "-G", "Ninja", "-DBRINWEX_TESTS=OFF",
                            "-DCMAKE_OSX_DEPLOYMENT_TARGET=14.2"], env=env, capture_output=True, text=True,
                           timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(deployment_target(work), "14.2")


if __name__ == "__main__":
    unittest.main()
