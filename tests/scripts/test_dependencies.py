"""The third-party libraries found as a package manager lays them out: an
OpenSSL kept apart from the system's folders (as Homebrew's keg-only
openssl@3 is), named by CMAKE_PREFIX_PATH, is compiled against with its own
headers, not only linked. Configures a throw-away build folder; compiles
nothing."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ["BRINWEX_SOURCE_DIR"]


def system_file(*candidates):
    for c in candidates:
        if os.path.exists(c):
            return c
    raise unittest.SkipTest("no static OpenSSL here to lay out apart: " + ", ".join(candidates))


class KegOnlyOpenSSLTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="bwx-deps-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def test_its_headers_are_on_the_include_path(self):
        # A prefix of its own: include/openssl and lib/libssl.a, libcrypto.a.
        keg = os.path.join(self.work, "opt", "openssl@3")
        os.makedirs(os.path.join(keg, "include"))
        os.makedirs(os.path.join(keg, "lib"))
        headers = os.path.join(keg, "include", "openssl")
        shutil.copytree("/usr/include/openssl", headers)
        # Debian keeps the configuration headers in the multiarch folder.
        for arch_dir in ("/usr/include/x86_64-linux-gnu/openssl", "/usr/include/aarch64-linux-gnu/openssl"):
            if os.path.isdir(arch_dir):
                shutil.copytree(arch_dir, headers, dirs_exist_ok=True)
        for lib in ("libssl.a", "libcrypto.a"):
            src = system_file(f"/usr/lib/x86_64-linux-gnu/{lib}", f"/usr/lib/aarch64-linux-gnu/{lib}", f"/usr/lib/{lib}")
            os.symlink(src, os.path.join(keg, "lib", lib))
        build = os.path.join(self.work, "build")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("CMAKE_", "BRINWEX_", "OPENSSL_"))}
        r = subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", build, "-G", "Ninja", "-DBRINWEX_TESTS=OFF",
                            "-DCMAKE_PREFIX_PATH=" + keg], env=env, capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(build, "compile_commands.json")) as f:
            entries = json.load(f)
        http = [e for e in entries if e["file"].endswith(os.path.join("src", "cli", "web", "http.cpp"))]
        self.assertEqual(len(http), 1)
        self.assertIn(os.path.join(keg, "include"), http[0]["command"])
        with open(os.path.join(build, "build.ninja")) as f:
            self.assertIn(os.path.join(keg, "lib", "libssl.a"), f.read())


if __name__ == "__main__":
    unittest.main()
