"""The statically linked brinwex (Linux, a build without sanitizers) leaves
nothing to what a static C library would have to load from the running
system: no name service look-up (getaddrinfo, gethostbyname, getservbyname
and the like, whose modules may belong to another glibc), no call of
dlopen, and no character-set converter that could load glibc's gconv
modules (iconv_open, which a named locale reaches). The linker warns about
each function of the first two kinds that something in the link calls; the
link must warn about none, the name service switch must be absent from the
binary, and gconv's module loader must be replaced by a stand-in. (glibc's own static dlopen machinery
stays: its thread-exit code links it, and no code calls it.) The binary
carries one crypto library, and signs in against the fake backend by a name
found in a hosts file.

The functions sent to stand-ins are the __wrap_<name> that
src/cli/static_link.cpp defines: the build makes its --wrap options from
them, and this check reads the same file.

It checks a static build's brinwex and what its link said (brinwex-link.log
beside it) and compiles nothing: the build it runs in when that one is
static (ctest in a default or release build), else the one
BRINWEX_STATIC_BUILD_DIR names (scripts/test builds build/release beside the
sanitizer build and names it). Neither: the check is skipped, saying so."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from fake_backend import FakeBackend

SOURCE_DIR = os.environ["BRINWEX_SOURCE_DIR"]
LINK_LOG = "brinwex-link.log"

# What glibc's static archive says of each function that needs its shared
# libraries at run time.
STATIC_WARNING = re.compile(r"Using '(\w+)' in statically linked applications")
# The C library's look-ups through the name service switch; not one may be
# in the binary, nor any part of the switch itself (__nss_*).
LOOKUP = re.compile(r"(getaddrinfo|getnameinfo|gethostby\w+|getservby\w+)")
# gconv's search for a converter, and its loader of converter modules
# (gconv_dl.c), whose callers must reach the stand-in instead: the linker
# keeps the stand-in only when a call goes to it.
GCONV_SEARCH = "__gconv_find_transform"
GCONV_LOADER = "__gconv_find_shlib"


def wrapped_functions():
    """The functions static_link.cpp stands in for (its __wrap_<name>)."""
    with open(os.path.join(SOURCE_DIR, "src", "cli", "static_link.cpp")) as f:
        return sorted(set(re.findall(r"\b__wrap_(\w+)\(", f.read())))


def static_build():
    """The static build folder to check, or None."""
    own = os.environ.get("BRINWEX_BUILD_DIR", "")
    if own and os.path.exists(os.path.join(own, LINK_LOG)):
        return own
    named = os.environ.get("BRINWEX_STATIC_BUILD_DIR", "")
    if named:
        if not os.path.exists(os.path.join(named, LINK_LOG)):
            raise AssertionError(f"BRINWEX_STATIC_BUILD_DIR={named} holds no {LINK_LOG}: not a static build")
        return named
    return None


@unittest.skipUnless(sys.platform.startswith("linux"), "only Linux links brinwex statically (macOS has no static C library)")
class StaticLinkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        build = static_build()
        if build is None:
            raise unittest.SkipTest("this build links brinwex dynamically (sanitizers) and BRINWEX_STATIC_BUILD_DIR "
                                    "names no static build (scripts/test sets it)")
        cls.bin = os.path.join(build, "brinwex")
        log = os.path.join(build, LINK_LOG)
        # The log is replaced once the link that wrote the binary has ended.
        if os.path.getmtime(log) < os.path.getmtime(cls.bin):
            raise AssertionError(f"{log} is older than {cls.bin}: not the output of its link")
        with open(log, errors="replace") as f:
            cls.log = f.read()
        symbols = subprocess.run(["nm", cls.bin], capture_output=True, text=True, check=True).stdout
        cls.defined = {line.split()[-1] for line in symbols.splitlines() if len(line.split()) == 3}

    def test_the_link_leaves_nothing_to_the_running_systems_c_library(self):
        self.assertEqual(STATIC_WARNING.findall(self.log), [], self.log[-6000:])

    def test_brinwex_is_linked_fully_statically(self):
        headers = subprocess.run(["readelf", "-lW", self.bin], capture_output=True, text=True, check=True).stdout
        self.assertIn("LOAD", headers)
        self.assertNotIn("INTERP", headers)
        self.assertNotIn("DYNAMIC", headers)

    def test_each_stand_in_replaces_its_function(self):
        wrapped = wrapped_functions()
        self.assertIn("dlopen", wrapped)
        self.assertIn("getaddrinfo", wrapped)
        for fn in wrapped:
            with self.subTest(fn=fn):
                # The stand-in is linked; glibc's function is not (dlopen aside:
                # glibc's static dlopen machinery stays, unreached).
                self.assertTrue("__wrap_" + fn in self.defined, f"__wrap_{fn} is not in {self.bin}")

    def test_no_name_service_look_up_is_linked_in(self):
        self.assertTrue({"main", "ares_getaddrinfo"} <= self.defined)
        self.assertEqual(sorted(s for s in self.defined if LOOKUP.fullmatch(s)), [])
        self.assertEqual(sorted(s for s in self.defined if s.startswith("__nss_")), [])

    def test_no_character_set_converter_can_load_modules(self):
        if GCONV_SEARCH in self.defined:
            self.assertTrue("__wrap_" + GCONV_LOADER in self.defined,
                            f"{GCONV_SEARCH} is linked, its module loader without the stand-in")

    def test_one_crypto_library(self):
        self.assertTrue("EVP_DigestVerify" in self.defined)
        self.assertEqual(sorted(s for s in self.defined if s.startswith(("sodium_", "crypto_sign_"))), [])

    def test_the_static_brinwex_signs_in_by_a_name_from_a_hosts_file(self):
        backend = FakeBackend(tls=True).start()
        self.addCleanup(backend.stop)
        root = tempfile.mkdtemp(prefix="bwx-static-run-")
        self.addCleanup(shutil.rmtree, root, True)
        hosts = os.path.join(root, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 backend.test\n")
        os.makedirs(os.path.join(root, "home"))
        env = {
            "HOME": os.path.join(root, "home"),
            "BRINWEX_CONFIG_DIR": os.path.join(root, "config"),
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "TMPDIR": root,
            "LANG": "C.UTF-8",
            "CARES_HOSTS": hosts,
            "SSL_CERT_FILE": backend.ca_file,
            "BRINWEX_BACKEND_BASE_URL": f"https://backend.test:{backend.port}",
            "BRINWEX_LOGIN_REDIRECT_URL": "https://signin.example.com/cli-login",
        }
        r = subprocess.run([self.bin, "login", "--activation", "tok-static"], env=env, capture_output=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r)
        self.assertIn(b"Signed in as dev@example.com\n", r.stdout)
        self.assertEqual(len(backend.requests("/v1/cli/activations/claim")), 1)


if __name__ == "__main__":
    unittest.main()
