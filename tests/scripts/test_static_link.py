"""A default build (cmake with no options) links brinwex fully statically,
and nothing in it reaches what a static C library would have to load from
the running system: no name service look-up (getaddrinfo, gethostbyname,
getservbyname and the like, whose modules may belong to another glibc)
and no call of dlopen. The linker warns about each function of that kind
that something in the link calls; the link must warn about none, and the
name service switch must be absent from the binary. (glibc's own static
dlopen machinery stays: its thread-exit code links it, and no code calls
it.) The static brinwex then signs in against the fake backend by a name
found in a hosts file. Configures and builds a throw-away build folder
(brinwex alone)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from fake_backend import FakeBackend

SOURCE_DIR = os.environ["BRINWEX_SOURCE_DIR"]

# What glibc's static archive says of each function that needs its shared
# libraries at run time.
STATIC_WARNING = re.compile(r"Using '(\w+)' in statically linked applications")
# The C library's look-ups through the name service switch; not one may be
# in the binary, nor any part of the switch itself (__nss_*).
LOOKUPS = ("getaddrinfo", "getnameinfo", "gethostbyname", "gethostbyname_r", "gethostbyname2_r",
           "gethostbyaddr", "gethostbyaddr_r", "getservbyname", "getservbyname_r", "getservbyport",
           "getservbyport_r")


@unittest.skipUnless(sys.platform.startswith("linux"), "only Linux links brinwex statically (macOS has no static C library)")
class StaticLinkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="bwx-static-link-")
        try:
            env = {k: v for k, v in os.environ.items() if not k.startswith(("CMAKE_", "BRINWEX_"))}
            # No compiler cache: under scripts/test its files would land in the
            # private HOME.
            args = ["cmake", "-S", SOURCE_DIR, "-B", cls.work, "-G", "Ninja"]
            r = subprocess.run(args, env=env, capture_output=True, timeout=600)
            if r.returncode != 0:
                raise AssertionError("configure failed: " + r.stderr.decode(errors="replace"))
            r = subprocess.run(["ninja", "-C", cls.work, "brinwex"], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=2300)
            cls.log = r.stdout.decode(errors="replace")
            if r.returncode != 0:
                raise AssertionError("build failed:\n" + cls.log[-6000:])
            cls.bin = os.path.join(cls.work, "brinwex")
        except BaseException:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_link_leaves_nothing_to_the_running_systems_c_library(self):
        self.assertIn("Linking CXX executable brinwex", self.log)
        self.assertEqual(STATIC_WARNING.findall(self.log), [], self.log[-6000:])

    def test_brinwex_is_linked_fully_statically(self):
        headers = subprocess.run(["readelf", "-lW", self.bin], capture_output=True, text=True, check=True).stdout
        self.assertIn("LOAD", headers)
        self.assertNotIn("INTERP", headers)
        self.assertNotIn("DYNAMIC", headers)

    def test_no_name_service_look_up_is_linked_in(self):
        symbols = subprocess.run(["nm", self.bin], capture_output=True, text=True, check=True).stdout
        defined = {line.split()[-1] for line in symbols.splitlines() if len(line.split()) == 3}
        self.assertIn("main", defined)
        self.assertIn("ares_getaddrinfo", defined)
        self.assertEqual(sorted(defined & set(LOOKUPS)), [])
        self.assertEqual(sorted(s for s in defined if s.startswith("__nss_")), [])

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
