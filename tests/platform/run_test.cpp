#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/context.hpp"
#include "platform/process.hpp"
#include "support/scratch.hpp"

namespace brinwex::platform {
namespace {

using ::testing::HasSubstr;

base::Context Bg() { return base::Context::Background(); }

TEST(Run, PassesArgumentsUnchangedWithoutAShell) {
  std::vector<std::string> argv = {"printf", "%s|", "a b", "$(id)", "; rm -rf /", "'q'", ""};
  auto r = platform::Run(Bg(), argv);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->out, "a b|$(id)|; rm -rf /|'q'||");
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->signal, 0);
}

TEST(Run, ReportsExitCodeAndSignalWithoutError) {
  auto r = platform::Run(Bg(), {"sh", "-c", "echo out; echo err >&2; exit 7"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");

  auto k = platform::Run(Bg(), {"sh", "-c", "kill -KILL $$"});
  ASSERT_TRUE(k) << k.error().Text();
  EXPECT_EQ(k->exit_code, -1);
  EXPECT_EQ(k->signal, SIGKILL);
}

TEST(Run, DrainsLargeOutputOnBothStreams) {
  // Each stream far beyond a pipe's buffer, stderr written first: a reader
  // that waited on stdout alone would deadlock here.
  auto r = platform::Run(
      Bg(), {"sh", "-c", "head -c 3000000 /dev/zero >&2; head -c 5000000 /dev/zero; head -c 7 /dev/zero >&2"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.size(), 5000000u);
  EXPECT_EQ(r->err.size(), 3000007u);
}

TEST(Run, FeedsLargeStandardInputWhileReading) {
  RunOptions opts;
  std::string in(6 * 1024 * 1024, 'x');
  in += "end";
  opts.stdin_data = in;
  auto r = platform::Run(Bg(), {"cat"}, opts);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->out, in);
}

TEST(Run, StandardInputIsEmptyByDefaultAndAnEarlyCloseIsNoFailure) {
  auto r = platform::Run(Bg(), {"cat"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->out, "");

  // The child leaves without reading: writing the rest must neither raise
  // SIGPIPE here nor fail the run.
  RunOptions opts;
  opts.stdin_data = std::string(4 * 1024 * 1024, 'y');
  auto early = platform::Run(Bg(), {"sh", "-c", "exit 0"}, opts);
  ASSERT_TRUE(early) << early.error().Text();
  EXPECT_EQ(early->exit_code, 0);
}

TEST(Run, UsesTheGivenEnvironmentExactly) {
  RunOptions opts;
  opts.env = std::vector<std::string>{"ONLY=1", "EMPTY="};
  auto r = platform::Run(Bg(), {"/usr/bin/env"}, opts);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->out, "ONLY=1\nEMPTY=\n");
}

TEST(Run, DeadlineKillsTheChildAndReturnsTheContextError) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  // A child that keeps its streams open, and one that closed them and
  // still runs: both must end at the deadline.
  std::vector<Case> cases = {
      {"streams open", {"sleep", "30"}},
      {"streams closed", {"sh", "-c", "exec >&- 2>&-; sleep 30"}},
  };
  for (const auto& c : cases) {
    auto ctx = base::Context::WithTimeout(Bg(), std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    auto r = platform::Run(ctx, c.argv);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(errors::Is(r.error(), base::ErrDeadlineExceeded)) << c.name << ": " << r.error().Text();
    EXPECT_LT(took, std::chrono::seconds(5)) << c.name;
  }
}

TEST(Run, KilledChildIsReaped) {
  // The child records its pid; after the deadline that pid must be gone
  // entirely (a zombie would still answer signal 0).
  std::string dir = MakeScratchDir("brinwex-run");
  ASSERT_NE(dir, "");
  std::string pid_file = std::string(dir) + "/pid";
  // Cancelled once the child has written its pid (a fixed deadline could
  // pass before a loaded machine even starts the shell).
  auto ctx = base::Context::WithCancel(Bg());
  std::thread canceller([ctx, pid_file] {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      if (FILE* f = std::fopen(pid_file.c_str(), "r")) {
        int probe = 0;
        bool written = std::fscanf(f, "%d", &probe) == 1;
        std::fclose(f);
        if (written) break;
      }
      if (std::chrono::steady_clock::now() > give_up) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ctx.Cancel();
  });
  auto r = platform::Run(ctx, {"sh", "-c", "echo $$ > \"$0\"; exec sleep 30", pid_file});
  canceller.join();
  ASSERT_FALSE(r);
  FILE* fp = std::fopen(pid_file.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  int pid = 0;
  ASSERT_EQ(std::fscanf(fp, "%d", &pid), 1);
  std::fclose(fp);
  std::remove(pid_file.c_str());
  ::rmdir(dir.c_str());
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(Run, CancelFromAnotherThreadEndsTheRun) {
  auto ctx = base::Context::WithCancel(Bg());
  std::thread t([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctx.Cancel();
  });
  auto r = platform::Run(ctx, {"sleep", "30"});
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), base::ErrCanceled)) << r.error().Text();
}

// Cancel runs its callbacks after it marked the context cancelled, so Run
// may see the cancellation and return while its own wake-up callback has
// not run yet. That late callback must not write into a descriptor number
// that Run already closed and something else now uses.
TEST(Run, LateCancelCallbackWritesIntoNoReusedDescriptor) {
  auto ctx = base::Context::WithCancel(Bg());
  // Registered before Run's callback, so it runs first and holds the
  // cancelling thread back until Run has returned.
  std::atomic<bool> trap_set{false};
  ctx.OnCancel([&] {
    while (!trap_set.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctx.Cancel();
  });
  auto r = platform::Run(ctx, {"sleep", "30"});
  if (r) {
    trap_set = true;
    canceller.join();
    FAIL() << "Run ended without the cancellation";
  }

  // Every free descriptor number now leads into one trap pipe.
  int trap[2];
  ASSERT_EQ(::pipe(trap), 0);
  std::vector<int> dups;
  for (int fd = 3; fd < 256; fd++) {
    if (fd == trap[0] || fd == trap[1] || ::fcntl(fd, F_GETFD) != -1) continue;
    if (::dup2(trap[1], fd) == fd) dups.push_back(fd);
  }
  trap_set = true;
  canceller.join();
  for (int fd : dups) ::close(fd);
  ::close(trap[1]);
  ::fcntl(trap[0], F_SETFL, O_NONBLOCK);
  char b;
  EXPECT_EQ(::read(trap[0], &b, 1), 0) << "a byte landed in a descriptor Run had closed";
  ::close(trap[0]);
}

TEST(Run, AlreadyEndedContextStartsNothing) {
  auto ctx = base::Context::WithCancel(Bg());
  ctx.Cancel();
  auto r = platform::Run(ctx, {"true"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), base::ErrCanceled));
}

TEST(Run, MissingProgramIsAnError) {
  auto r = platform::Run(Bg(), {"brinwex-no-such-program-xyz"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "exec: \"brinwex-no-such-program-xyz\": executable file not found in $PATH");

  auto empty = platform::Run(Bg(), {});
  EXPECT_FALSE(empty);
}

TEST(Run, ChildStartsWithDefaultSignalDispositions) {
  // Ignored and blocked here, default in the child: it dies of SIGTERM.
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &ign, &old), 0);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old_mask);
  auto r = platform::Run(Bg(), {"sh", "-c", "kill -TERM $$; exit 3"});
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGTERM, &old, nullptr);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->signal, SIGTERM);
}

// Runs fn in a forked child and returns what it wrote to stdout and its status.
std::pair<std::string, int> InChild(const std::function<void()>& fn) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  // What this process has buffered (the test framework's banner, when
  // stdout is a pipe) is written now, not copied into the child's output.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[1], 1);
    ::close(p[0]);
    ::close(p[1]);
    fn();
    ::_exit(99);
  }
  ::close(p[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {out, status};
}

TEST(Exec, ReplacesTheProcessWithArgumentsAndEnvironment) {
  auto [out, status] = InChild([] {
    auto err = Exec("/bin/sh", {"sh", "-c", "echo \"$0|$1|$FOO|${EMPTY-unset}|${GONE-unset}\"", "zero", "a b"},
                    {"FOO=bar", "EMPTY="});
    std::printf("returned: %s\n", err.Text().c_str());
  });
  EXPECT_EQ(out, "zero|a b|bar||unset\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Exec, RestoresDefaultSignalDispositions) {
  auto [out, status] = InChild([] {
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
    (void)Exec("/bin/sh", {"sh", "-c", "kill -TERM $$; exit 3"}, {});
  });
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(Exec, FailureIsReturned) {
  auto [out, status] = InChild([] {
    auto err = Exec("/nonexistent/brinwex-agent", {"agent"}, {});
    std::printf("%s", err.Text().c_str());
    std::fflush(stdout);
    ::_exit(0);
  });
  EXPECT_THAT(out, HasSubstr("/nonexistent/brinwex-agent"));
}

// The signal set-up is reset only for the program that replaces this
// process: when execve fails, this process goes on with its own.
TEST(Exec, FailureKeepsThisProcessSignalSetUp) {
  auto [out, status] = InChild([] {
    ::signal(SIGTERM, SIG_IGN);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
    auto err = Exec("/nonexistent/brinwex-agent", {"agent"}, {});
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    std::printf("failed=%d ignored=%d blocked=%d", err ? 1 : 0, now.sa_handler == SIG_IGN ? 1 : 0,
                sigismember(&mask, SIGUSR1));
    std::fflush(stdout);
    ::_exit(0);
  });
  EXPECT_EQ(out, "failed=1 ignored=1 blocked=1");
}

TEST(Environ, ListsThisProcessEnvironment) {
  ::setenv("BRINWEX_ENVIRON_TEST", "v=1", 1);
  auto env = Environ();
  EXPECT_THAT(env, ::testing::Contains("BRINWEX_ENVIRON_TEST=v=1"));
  ::unsetenv("BRINWEX_ENVIRON_TEST");
}

}  // namespace
}  // namespace brinwex::platform
