// The platform pieces the daemon commands stand on: detached start,
// liveness, and what a process runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "core/base/files.hpp"
#include "platform/procinfo.hpp"
#include "platform/process.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace brinwex::platform {
namespace {

using ::testing::HasSubstr;

TEST(StartDetached, RunsInASessionOfItsOwn) {
  auto pid = StartDetached({"/bin/sleep", "30"});
  ASSERT_TRUE(pid.ok()) << pid.error().Text();
  EXPECT_EQ(::getsid(*pid), *pid);
  EXPECT_NE(::getsid(*pid), ::getsid(0));
  EXPECT_TRUE(ProcessAlive(*pid));
  auto argv = CommandLine(*pid);
  ASSERT_TRUE(argv.ok());
  EXPECT_EQ(*argv, (std::vector<std::string>{"/bin/sleep", "30"}));
  ::kill(*pid, SIGKILL);
  ASSERT_TRUE(brinwex::testing::waitGone(*pid, std::chrono::seconds(30)));
  EXPECT_FALSE(ProcessAlive(*pid));
}

TEST(StartDetached, ArgumentsAreNeverShellWords) {
  brinwex::testing::TempDir dir;
  const std::string marker = dir.join("marker");
  const std::string out = dir.join("out");
  // Through a shell this would create the marker file.
  auto pid = StartDetached({"/bin/echo", "x; touch " + marker, "$(touch " + marker + ")"}, out);
  ASSERT_TRUE(pid.ok());
  ASSERT_TRUE(brinwex::testing::waitGone(*pid, std::chrono::seconds(30)));
  EXPECT_EQ(brinwex::testing::readFile(out), "x; touch " + marker + " $(touch " + marker + ")\n");
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

TEST(StartDetached, ProgramThatCannotRunIsAnError) {
  auto pid = StartDetached({"/nonexistent-bwx/brinwexd", "--log-level=info"});
  ASSERT_FALSE(pid.ok());
  EXPECT_THAT(pid.error().Text(), HasSubstr("fork/exec /nonexistent-bwx/brinwexd: "));
  EXPECT_FALSE(StartDetached({}).ok());
}

TEST(ProcessAlive, NeverAddressesAGroup) {
  EXPECT_FALSE(ProcessAlive(0));
  EXPECT_FALSE(ProcessAlive(-1));
  EXPECT_TRUE(ProcessAlive(::getpid()));
}

TEST(ProcessAlive, AZombieIsNotAlive) {
  // Ended but not collected: signal 0 still succeeds, yet nothing runs.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(0);
  // The child becomes a zombie once it has ended; wait for that state
  // without collecting it.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_TRUE(IsZombie(pid));
  EXPECT_FALSE(ProcessAlive(pid));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(IsZombie(pid));
  EXPECT_FALSE(IsZombie(::getpid()));
  EXPECT_FALSE(IsZombie(0));
}

TEST(ExecutablePath, OfThisProcess) {
  auto exe = ExecutablePath(::getpid());
  ASSERT_TRUE(exe.ok()) << exe.error().Text();
  EXPECT_EQ(base::BaseName(*exe), "cli_daemon_test");
  EXPECT_FALSE(ExecutablePath(0).ok());
}

}  // namespace
}  // namespace brinwex::platform
