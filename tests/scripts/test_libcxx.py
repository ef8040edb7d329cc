"""scripts/check-macos as the suite runs it: every file of src/ and tests/
that a Mac compiles compiles as a Mac compiles it (clang 19 and libc++,
BRINWEX_OS_MACOS and no __linux__, the Linux-only interfaces macOS lacks
hidden, macOS's own declared); and on small files made for the test, and on
copies of the macOS code with a fault put in, what a Mac refuses fails,
naming the file, the line and the name, while the same code behind a guard
passes."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.realpath(os.environ["BRINWEX_SOURCE_DIR"])
BUILD_DIR = os.environ["BRINWEX_BUILD_DIR"]
CHECK = os.path.join(SOURCE_DIR, "scripts", "check-macos")
CLANG = "clang++-19"

SOCKET_UNGUARDED = """#include <sys/socket.h>

#include <gtest/gtest.h>

int OpenSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

TEST(Fixture, Opens) { EXPECT_GE(OpenSocket(), -1); }
"""
SOCKET_GUARDED = """#include <sys/socket.h>

int OpenSocket() {
#ifdef SOCK_CLOEXEC
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  return ::socket(AF_UNIX, SOCK_STREAM, 0);
#endif
}
"""
PIPE_UNGUARDED = """#include <fcntl.h>
#include <unistd.h>

int MakePipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC);
}
"""
PIPE_GUARDED = """#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/epoll.h>
#endif

int MakePipe(int fds[2]) {
#if defined(__linux__)
  return ::pipe2(fds, O_CLOEXEC) + ::epoll_create1(0);
#else
  return ::pipe(fds);
#endif
}
"""
EPOLL_UNGUARDED = """#include <sys/epoll.h>

int Poller() { return ::epoll_create1(0); }
"""
# On a Mac, __has_include of a header it does not have is simply false.
HAS_INCLUDE_GUARDED = """#if __has_include(<sys/epoll.h>)
#include <sys/epoll.h>
int Poller() { return ::epoll_create1(0); }
#else
int Poller() { return -1; }
#endif
#if __has_include(<sys/sendfile.h>)
#include <sys/sendfile.h>
long Send(int to, int from) { return ::sendfile(to, from, nullptr, 1); }
#else
long Send(int, int) { return -1; }
#endif
"""
STOP_TOKEN_HEADER = """#pragma once

#include <stop_token>

struct Worker {
  std::stop_token token;
};
"""
STOP_TOKEN_USER = """#include "worker.hpp"

Worker MakeWorker() { return {}; }
"""
HEAP_NOT_GLIBC_TYPO = """#include "core/base/platform.hpp"

#include <cstdlib>

void* Take() {
#if defined(BRINWEX_LIBC_GLIBC)
  return std::malloc(1);
#else
  return std::mallocTYPO(1);
#endif
}
"""
APPLE_TESTED = """#include <string>

std::string ConfigFolder() {
#if defined(__APPLE__)
  return "Library/Application Support";
#else
  return ".config";
#endif
}
"""
PLATFORM_UNINCLUDED = """#include <string>

std::string ConfigFolder() {
#if defined(BRINWEX_OS_MACOS)
  return "Library/Application Support";
#else
  return ".config";
#endif
}
"""
PLATFORM_INCLUDED = '#include "core/base/platform.hpp"\n' + PLATFORM_UNINCLUDED
GLIBC_TESTED = """#include <cstdlib>

void* Take() {
#if defined(__GLIBC__)
  return std::malloc(1);
#else
  return std::mallocTYPO(1);
#endif
}
"""


def with_fault(path, old, new):
    """The text of the source at `path` with `old` (found once) made `new`,
    and the line `new` is on."""
    with open(os.path.join(SOURCE_DIR, path)) as f:
        text = f.read()
    if text.count(old) != 1:
        raise AssertionError(f"{path}: {old!r} is not there once")
    return text.replace(old, new), text[:text.index(old)].count("\n") + 1


# The macOS code, each file copied with a fault put in: (file, the text
# made faulty, the fault, what the check must say of it).
MACOS_FAULTS = [
    ("src/core/config/paths.cpp", 'base::JoinPath(*home, "Library/Application Support")',
     'base::JoinPathTYPO(*home, "Library/Application Support")', "JoinPathTYPO"),
    ("src/platform/watch_kqueue_macos.cpp", "evs[i].fflags", "evs[i].fflag", "fflag"),
    ("src/platform/procinfo_macos.cpp", "::proc_pidpath(pid, buf, sizeof buf)", "::proc_pidpath(pid, buf)",
     "too few arguments"),
    ("src/core/ipc/sock_macos.cpp", "SO_NOSIGPIPE", "SO_NOSIGPIPES", "SO_NOSIGPIPES"),
    ("src/cli/stack_trace_macos.cpp", "info.dli_sname)", "info.dli_symname)", "dli_symname"),
]
# A build folder whose one unit (a unity batch of src/fx/answer.cpp) has a
# definition that breaks the C++ library's headers, so the precompiled
# header, which takes it, does not build; the file itself, which includes
# nothing, compiles with it.
BROKEN_PRECOMPILED_HEADER = {
    "fxbuild/compile_commands.json": json.dumps([{
        "directory": ".", "file": "fxbuild/unity.cpp",
        "arguments": ["clang++", "-Dnamespace=1", "-c", "fxbuild/unity.cpp"]}]),
    "fxbuild/unity.cpp": '#include "../src/fx/answer.cpp"\n',
    "src/fx/answer.cpp": "int Answer() { return 42; }\n",
}

# (case, {file: text}, the arguments and files named to the check,
# [(file, line, name)] it must refuse; none: it passes).
CASES = [
    ("an unguarded SOCK_CLOEXEC in a test file", {"tests/fx/socket_test.cpp": SOCKET_UNGUARDED},
     ["tests/fx/socket_test.cpp"], [("tests/fx/socket_test.cpp", 5, "SOCK_CLOEXEC")]),
    ("SOCK_CLOEXEC behind #ifdef SOCK_CLOEXEC", {"tests/fx/socket_test.cpp": SOCKET_GUARDED},
     ["tests/fx/socket_test.cpp"], []),
    ("a pipe2 call in a platform-neutral source", {"src/fx/pipe.cpp": PIPE_UNGUARDED},
     ["src/fx/pipe.cpp"], [("src/fx/pipe.cpp", 5, "pipe2")]),
    ("pipe2 and <sys/epoll.h> behind __linux__", {"src/fx/pipe.cpp": PIPE_GUARDED}, ["src/fx/pipe.cpp"], []),
    ("the same pipe2 call in a Linux-only file", {"src/fx/pipe_linux.cpp": PIPE_UNGUARDED},
     ["src/fx/pipe_linux.cpp"], []),
    ("an unguarded <sys/epoll.h>", {"src/fx/poller.cpp": EPOLL_UNGUARDED},
     ["src/fx/poller.cpp"], [("src/fx/poller.cpp", 1, "<sys/epoll.h>"), ("src/fx/poller.cpp", 3, "epoll_create1")]),
    ("<sys/epoll.h> and <sys/sendfile.h> behind __has_include", {"src/fx/poller.cpp": HAS_INCLUDE_GUARDED},
     ["src/fx/poller.cpp"], []),
    ("a std::stop_token member in a header, through its source",
     {"src/fx/worker.hpp": STOP_TOKEN_HEADER, "src/fx/worker.cpp": STOP_TOKEN_USER},
     ["src/fx/worker.cpp"], [("src/fx/worker.hpp", 6, "stop_token")]),
    ("a std::stop_token member in a header, the header named",
     {"src/fx/worker.hpp": STOP_TOKEN_HEADER}, ["src/fx/worker.hpp"], [("src/fx/worker.hpp", 6, "stop_token")]),
    ("a typo in the branch for a C library other than glibc", {"src/fx/heap.cpp": HEAP_NOT_GLIBC_TYPO},
     ["src/fx/heap.cpp"], [("src/fx/heap.cpp", 9, "mallocTYPO")]),
    ("a test of __APPLE__", {"src/fx/folder.cpp": APPLE_TESTED}, ["src/fx/folder.cpp"],
     [("src/fx/folder.cpp", 4, "__APPLE__")]),
    ("a test of __GLIBC__", {"src/fx/heap.cpp": GLIBC_TESTED}, ["src/fx/heap.cpp"],
     [("src/fx/heap.cpp", 4, "__GLIBC__")]),
    ("BRINWEX_OS_MACOS tested without its header", {"src/fx/folder.cpp": PLATFORM_UNINCLUDED}, ["src/fx/folder.cpp"],
     [("src/fx/folder.cpp", 4, "core/base/platform.hpp")]),
    ("BRINWEX_OS_MACOS tested after its header", {"src/fx/folder.cpp": PLATFORM_INCLUDED}, ["src/fx/folder.cpp"], []),
    ("a precompiled header that does not build", BROKEN_PRECOMPILED_HEADER,
     ["--build", "fxbuild", "src/fx/answer.cpp"], []),
] + [(f"a fault in a copy of {path}", {path: text}, [path], [(path, line, name)])
     for path, old, new, name in MACOS_FAULTS for text, line in [with_fault(path, old, new)]]

# Linux-only names and headers a Mac refuses: (the name, the headers the
# use needs, the use, and the macro an #ifdef may keep it behind, else it
# goes behind BRINWEX_OS_LINUX). Each is put in a file of its own, first
# unguarded, where the check must refuse it naming the file, the line (of
# the use, or of the include when the name is a header) and the name, and
# then behind its guard, where it passes.
LINUX_ONLY_NAMES = [
    ("<sys/timerfd.h>", ["sys/timerfd.h", "time.h"], "int Use() { return ::timerfd_create(CLOCK_MONOTONIC, 0); }",
     None),
    ("SO_PEERCRED", ["sys/socket.h"], "int Use() { return SO_PEERCRED; }", "SO_PEERCRED"),
    ("ucred", ["sys/socket.h"], "int Use() { struct ucred cred {}; return cred.pid; }", None),
    ("SCM_CREDENTIALS", ["sys/socket.h"], "int Use() { return SCM_CREDENTIALS; }", "SCM_CREDENTIALS"),
    ("MSG_CMSG_CLOEXEC", ["sys/socket.h"], "int Use() { return MSG_CMSG_CLOEXEC; }", "MSG_CMSG_CLOEXEC"),
    ("TCP_USER_TIMEOUT", ["netinet/tcp.h"], "int Use() { return TCP_USER_TIMEOUT; }", "TCP_USER_TIMEOUT"),
    ("SOL_TCP", ["netinet/tcp.h"], "int Use() { return SOL_TCP; }", "SOL_TCP"),
    ("MSG_MORE", ["sys/socket.h"], "int Use() { return MSG_MORE; }", "MSG_MORE"),
    ("CLOCK_BOOTTIME", ["time.h"], "int Use() { return CLOCK_BOOTTIME; }", "CLOCK_BOOTTIME"),
    ("clock_nanosleep", ["time.h"],
     "int Use(const timespec* t) { return ::clock_nanosleep(CLOCK_MONOTONIC, 0, t, nullptr); }", None),
    ("SIGRTMIN", ["signal.h"], "int Use() { return SIGRTMIN; }", "SIGRTMIN"),
    ("sigtimedwait", ["signal.h"], "int Use(const sigset_t* s) { return ::sigtimedwait(s, nullptr, nullptr); }", None),
    ("program_invocation_name", ["errno.h"], "const char* Use() { return program_invocation_name; }", None),
    ("strchrnul", ["string.h"], "const char* Use(const char* s) { return ::strchrnul(s, '/'); }", None),
    ("secure_getenv", ["stdlib.h"], 'const char* Use() { return ::secure_getenv("HOME"); }', None),
    ("<sys/auxv.h>", ["sys/auxv.h"], "unsigned long Use() { return ::getauxval(AT_PAGESZ); }", None),
    ("execvpe", ["unistd.h"], 'int Use(char* const* argv) { return ::execvpe("sh", argv, argv); }', None),
    ("close_range", ["unistd.h"], "int Use() { return ::close_range(3, ~0U, 0); }", None),
    ("gettid", ["unistd.h"], "int Use() { return ::gettid(); }", None),
    ("O_TMPFILE", ["fcntl.h"], 'int Use() { return ::open("/tmp", O_TMPFILE | O_RDWR, 0600); }', "O_TMPFILE"),
    ("sched_getaffinity", ["sched.h"], "int Use(cpu_set_t* s) { return ::sched_getaffinity(0, sizeof *s, s); }", None),
    ("st_mtim", ["sys/stat.h"], "long Use(const struct stat& st) { return st.st_mtim.tv_nsec; }", None),
    ("strerror_r", ["string.h"], "const char* Use(int e, char* buf) { return ::strerror_r(e, buf, 64); }", None),
    ("pthread_setname_np", ["pthread.h"],
     'int Use() { return ::pthread_setname_np(::pthread_self(), "worker"); }', None),
    ("<linux/fs.h>", ["linux/fs.h"], "int Use() { return BLKGETSIZE64 != 0; }", None),
    ("<endian.h>", ["endian.h"], "unsigned Use(unsigned x) { return htobe32(x); }", None),
    ("<pty.h>", ["pty.h"], "int Use(int* m, int* s) { return ::openpty(m, s, nullptr, nullptr, nullptr); }", None),
]


def linux_only_fixture(name, headers, use, macro, guarded):
    """(the file's text, the line the check must name when unguarded)."""
    header = name[1:-1] if name.startswith("<") else None
    outside = [h for h in headers if h != header]
    lines = ['#include "core/base/platform.hpp"'] if guarded else []
    lines += [f"#include <{h}>" for h in outside]
    if guarded:
        lines.append(f"#ifdef {macro}" if macro else "#if defined(BRINWEX_OS_LINUX)")
    if header:
        lines.append(f"#include <{header}>")
    refused_at = len(lines) if header else len(lines) + 1
    lines.append(use)
    if guarded:
        lines.append("#endif")
    return "\n".join(lines) + "\n", refused_at


def sources_a_mac_compiles():
    found = []
    for top in ("src", "tests"):
        for root, _, files in os.walk(os.path.join(SOURCE_DIR, top)):
            found += [os.path.join(root, n) for n in files if n.endswith(".cpp") and not n.endswith("_linux.cpp")]
    return [f for f in found if os.path.relpath(f, SOURCE_DIR) != os.path.join("src", "cli", "static_link.cpp")]


@unittest.skipUnless(sys.platform.startswith("linux"), "Linux: a Mac compiles with Apple's own clang and libc++")
class CheckMacosTest(unittest.TestCase):
    def setUp(self):
        if shutil.which(CLANG) is None:
            message = f"{CLANG} is not installed (scripts/install-deps installs clang-19 and libc++-19-dev)"
            if os.environ.get("CI") == "true":
                self.fail(message)
            self.skipTest(message)

    def check(self, *files, cwd=None):
        return subprocess.run([CHECK, "--build", BUILD_DIR, *files], cwd=cwd, capture_output=True, text=True,
                              timeout=2400)

    def test_every_file_a_mac_compiles_compiles_as_on_macos(self):
        r = self.check()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        m = re.search(r"(\d+) file\(s\) compile", r.stdout)
        self.assertIsNotNone(m, r.stdout)
        self.assertEqual(int(m.group(1)), len(sources_a_mac_compiles()), r.stdout)

    def test_what_a_mac_refuses_fails_naming_the_file_and_the_guarded_form_passes(self):
        for case, files, named, refused in CASES:
            with self.subTest(case):
                work = tempfile.mkdtemp(prefix="bwx-macos-")
                self.addCleanup(shutil.rmtree, work, True)
                for name, text in files.items():
                    os.makedirs(os.path.join(work, os.path.dirname(name)), exist_ok=True)
                    with open(os.path.join(work, name), "w") as f:
                        f.write(text)
                r = self.check(*named, cwd=work)
                out = r.stdout + r.stderr
                if not refused:
                    self.assertEqual(r.returncode, 0, out)
                    continue
                self.assertEqual(r.returncode, 1, out)
                for name, line, what in refused:
                    path = os.path.join(os.path.realpath(work), name)
                    self.assertRegex(out, rf"(?m)^{re.escape(path)}:{line}:(\d+:)? error: .*{re.escape(what)}")
                self.assertIn("do not compile as on macOS", r.stderr)

    def test_a_changed_wrapped_header_gets_a_fresh_precompiled_header(self):
        # clang refuses a precompiled header one of whose headers changed: a
        # stale one would leave every file to be compiled again without it.
        work = tempfile.mkdtemp(prefix="bwx-macos-")
        self.addCleanup(shutil.rmtree, work, True)
        os.makedirs(os.path.join(work, "src", "fx"))
        with open(os.path.join(work, "src", "fx", "answer.cpp"), "w") as f:
            f.write("#include <cstdlib>\n\nint Answer() { return std::abs(-42); }\n")
        r = self.check("src/fx/answer.cpp", cwd=work)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        cache = os.path.join(BUILD_DIR, "check-macos")
        pch, wrapper = os.path.join(cache, "prelude.pch"), os.path.join(cache, "include", "stdlib.h")
        built = os.stat(pch).st_mtime_ns
        os.utime(wrapper, ns=(built + 10**9, built + 10**9))
        r = self.check("src/fx/answer.cpp", cwd=work)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertGreater(os.stat(pch).st_mtime_ns, built + 10**9, "the precompiled header was kept")

    def test_each_linux_only_name_fails_unguarded_naming_it_and_passes_guarded(self):
        for guarded in (False, True):
            work = os.path.realpath(tempfile.mkdtemp(prefix="bwx-macos-"))
            self.addCleanup(shutil.rmtree, work, True)
            made = []
            for name, headers, use, macro in LINUX_ONLY_NAMES:
                path = os.path.join("src", "fx", re.sub(r"\W+", "_", name).strip("_") + ".cpp")
                text, line = linux_only_fixture(name, headers, use, macro, guarded)
                os.makedirs(os.path.join(work, "src", "fx"), exist_ok=True)
                with open(os.path.join(work, path), "w") as f:
                    f.write(text)
                made.append((name, path, line))
            r = self.check(*[path for _, path, _ in made], cwd=work)
            out = r.stdout + r.stderr
            self.assertEqual(r.returncode, 0 if guarded else 1, out)
            for name, path, line in made:
                with self.subTest(name, guarded=guarded):
                    where = re.escape(os.path.join(work, path))
                    if guarded:
                        self.assertNotRegex(out, rf"(?m)^{where}:", out)
                    else:
                        self.assertRegex(out, rf"(?m)^{where}:{line}:(\d+:)? error: .*{re.escape(name)}")


if __name__ == "__main__":
    unittest.main()
