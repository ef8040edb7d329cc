"""The third-party libraries found as a package manager lays them out: an
OpenSSL kept apart from the system's folders (as Homebrew's keg-only
openssl@3 is), named by CMAKE_PREFIX_PATH, is compiled against with its own
headers, not only linked; a c-ares whose pkg-config file lists private
libraries (Homebrew's lists libresolv) is linked with them. Configures
throw-away build folders; compiles nothing."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ["BRINWEX_SOURCE_DIR"]


def system_file(*candidates):
    for c in candidates:
        if os.path.exists(c):
            return c
    raise unittest.SkipTest("no static library here to lay out apart: " + ", ".join(candidates))


def system_lib(name):
    return system_file(f"/usr/lib/x86_64-linux-gnu/{name}", f"/usr/lib/aarch64-linux-gnu/{name}", f"/usr/lib/{name}")


def configure(test, build, prefix):
    """Configures a release folder with CMAKE_PREFIX_PATH=prefix; returns
    (its compile commands, its build.ninja)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("CMAKE_", "BRINWEX_", "OPENSSL_", "PKG_CONFIG"))}
    r = subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", build, "-G", "Ninja", "-DBRINWEX_TESTS=OFF",
                        "-DCMAKE_PREFIX_PATH=" + prefix], env=env, capture_output=True, text=True, timeout=600)
    test.assertEqual(r.returncode, 0, r.stderr)
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    with open(os.path.join(build, "build.ninja")) as f:
        return entries, f.read()


def compile_command(entries, *source):
    found = [e for e in entries if e["file"].endswith(os.path.join(*source))]
    assert len(found) == 1, [e["file"] for e in entries]
    return found[0]["command"]


class LayoutCase(unittest.TestCase):
    """A throw-away folder for the prefix and the build folder."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="bwx-deps-")
        self.addCleanup(shutil.rmtree, self.work, True)


class KegOnlyOpenSSLTest(LayoutCase):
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
            os.symlink(system_lib(lib), os.path.join(keg, "lib", lib))
        entries, ninja = configure(self, os.path.join(self.work, "build"), keg)
        self.assertIn(os.path.join(keg, "include"), compile_command(entries, "src", "cli", "web", "http.cpp"))
        self.assertIn(os.path.join(keg, "lib", "libssl.a"), ninja)


class CAresPrivateLibrariesTest(LayoutCase):
    def test_the_private_libraries_of_its_pkgconfig_file_are_linked(self):
        # Homebrew's layout: include/ares*.h, lib/libcares.a and
        # lib/pkgconfig/libcares.pc, whose Libs.private names libresolv.
        prefix = os.path.join(self.work, "opt", "c-ares")
        for folder in ("include", "lib/pkgconfig"):
            os.makedirs(os.path.join(prefix, folder))
        for name in os.listdir("/usr/include"):
            if name.startswith("ares") and name.endswith(".h"):
                shutil.copy(os.path.join("/usr/include", name), os.path.join(prefix, "include"))
        os.symlink(system_lib("libcares.a"), os.path.join(prefix, "lib", "libcares.a"))
        resolv = system_lib("libresolv.a")
        with open(os.path.join(prefix, "lib", "pkgconfig", "libcares.pc"), "w") as f:
            f.write(f"prefix={prefix}\nlibdir=${{prefix}}/lib\nincludedir=${{prefix}}/include\n\n"
                    "Name: c-ares\nDescription: asynchronous DNS lookup library\nVersion: 1.34.5\n"
                    "Cflags: -I${includedir}\nLibs: -L${libdir} -lcares\nLibs.private: -lresolv\n")
        entries, ninja = configure(self, os.path.join(self.work, "build"), prefix)
        command = compile_command(entries, "src", "cli", "web", "resolve.cpp")
        self.assertIn(os.path.join(prefix, "include"), command)
        self.assertIn("-DCARES_STATICLIB", command)
        libraries = re.search(r"^build brinwex: .*\n(?:  .*\n)*?  LINK_LIBRARIES = (.*)$", ninja, re.M)
        self.assertIsNotNone(libraries, "no link of brinwex in build.ninja")
        self.assertIn(os.path.join(prefix, "lib", "libcares.a"), libraries.group(1))
        self.assertIn(resolv, libraries.group(1))

if __name__ == "__main__":
    unittest.main()
