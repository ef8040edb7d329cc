// A child started to outlive its caller: it runs in a session of its own,
// it is never this process's child (so nothing here must collect it and no
// zombie can stay behind), and starting it leaves no thread behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "core/base/unique_fd.hpp"
#include "platform/process.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace brinwex::platform {
namespace {

using brinwex::testing::children;
using brinwex::testing::TempDir;
using brinwex::testing::threadCount;

// Reads fd until end of input (every writer gone) or the deadline.
std::string ReadToEnd(int fd, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return out + "<deadline>";
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return out;
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
}

TEST(StartDetached, ChildThatOutlivesTheCallLeavesNoThreadAndNoZombie) {
  const auto threadsBefore = threadCount();
  if (!threadsBefore || !children()) GTEST_SKIP() << "needs /proc";
  TempDir dir;
  const std::string out = dir.join("out"), go = dir.join("go");
  ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  // The child's output goes to a pipe read here: its end of input is the
  // child's exit.
  base::UniqueFd reader(::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.Valid());

  auto pid = StartDetached({"/bin/sh", "-c", "echo up; read x < \"$1\"; echo bye", "sh", go}, out);
  ASSERT_TRUE(pid.ok()) << pid.error().Text();
  EXPECT_EQ(threadCount(), threadsBefore);
  EXPECT_TRUE(ProcessAlive(*pid));
  EXPECT_EQ(::getsid(*pid), *pid);
  // Not a child of this process, so it can never wait here as a zombie.
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(*pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(children()->empty());

  {
    // Opening blocks until the child opens its end; closing lets it end.
    base::UniqueFd release(::open(go.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(release.Valid());
  }
  EXPECT_EQ(ReadToEnd(reader.Get(), std::chrono::seconds(30)), "up\nbye\n");
  EXPECT_TRUE(children()->empty());
  EXPECT_EQ(threadCount(), threadsBefore);
}

TEST(StartDetached, ProgramThatCannotRunLeavesNoChild) {
  if (!children()) GTEST_SKIP() << "needs /proc";
  auto pid = StartDetached({"/nonexistent-bwx/brinwexd"});
  ASSERT_FALSE(pid.ok());
  EXPECT_EQ(pid.error().Text().rfind("fork/exec /nonexistent-bwx/brinwexd: ", 0), 0u) << pid.error().Text();
  EXPECT_TRUE(children()->empty());
}

}  // namespace
}  // namespace brinwex::platform
