// The launchctl restart against a fake launchctl on PATH that records its
// arguments: the step order, the pause after bootout, a failing bootout,
// launchctl missing, HOME empty or relative, a caller whose time is up.
#include "ui/app/restart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/processes.hpp"

namespace brinwex::app {
namespace {

namespace fs = std::filesystem;

class FakeLaunchctl : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("brinwex-restart-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    log_ = dir_ / "launchctl.log";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The environment the fakes are found in: their folder first on PATH.
  base::Env Env() const { return base::Env::Of({{"PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"}}); }
  RestartEnv Me() const { return RestartEnv{501, "/Users/me", Env()}; }

  // A launchctl that appends "<args> <nanoseconds>" to the log and exits
  // with failCode when its first argument is failVerb.
  void Install(const std::string& failVerb = "", int failCode = 0) {
    const fs::path p = dir_ / "bin" / "launchctl";
    std::ofstream out(p);
    out << "#!/bin/sh\n"
        << "echo \"$* $(date +%s%N)\" >> '" << log_.string() << "'\n"
        << "if [ \"$1\" = '" << failVerb << "' ]; then exit " << failCode << "; fi\n"
        << "if [ \"$1\" = kickstart ]; then sleep 0.3; echo kickstart-still-running >> '" << log_.string() << "'; fi\n"
        << "exit 0\n";
    out.close();
    ::chmod(p.c_str(), 0755);
  }

  std::vector<std::string> Lines() const {
    std::ifstream in(log_);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }

  // The recorded lines without their time stamps, once count lines are
  // there (the kickstart step is not waited for).
  std::vector<std::string> WaitForCalls(size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < deadline) {
      lines = Lines();
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> calls;
    for (const auto& l : lines) calls.push_back(l.substr(0, l.rfind(' ')));
    return calls;
  }

  long long Stamp(size_t i) const {
    auto lines = Lines();
    return std::stoll(lines.at(i).substr(lines.at(i).rfind(' ') + 1));
  }

  fs::path dir_;
  fs::path log_;
};

TEST_F(FakeLaunchctl, RunsTheFourStepsInOrderAndKickstartOutlivesTheCall) {
  Install();
  errors::Error err = restartDaemon(base::Context::Background(), Me());
  EXPECT_FALSE(err) << err.Text();
  auto calls = WaitForCalls(5);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], "bootout gui/501/ai.brinwex.daemon");
  EXPECT_EQ(calls[1], "bootstrap gui/501 /Users/me/Library/LaunchAgents/ai.brinwex.daemon.plist");
  EXPECT_EQ(calls[2], "enable gui/501/ai.brinwex.daemon");
  EXPECT_EQ(calls[3], "kickstart -k gui/501/ai.brinwex.daemon");
  // The kickstart program went on after the routine returned.
  EXPECT_EQ(calls[4], "kickstart-still-running");
  // The pause after bootout.
  EXPECT_GE(Stamp(1) - Stamp(0), 1'000'000'000LL);
}

TEST_F(FakeLaunchctl, KickstartLeftRunningIsNeitherAThreadNorAChildOfOurs) {
  const auto threadsBefore = ::brinwex::testing::threadCount();
  if (!threadsBefore || !::brinwex::testing::children()) GTEST_SKIP() << "needs /proc";
  // A kickstart that runs until the test lets it go: it reads a line from
  // a named pipe, then records that it ended.
  const fs::path go = dir_ / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  const fs::path p = dir_ / "bin" / "launchctl";
  std::ofstream(p) << "#!/bin/sh\n"
                   << "echo \"$* $(date +%s%N)\" >> '" << log_.string() << "'\n"
                   << "read x < '" << go.string() << "'\n"
                   << "echo kickstart-ended >> '" << log_.string() << "'\n";
  ::chmod(p.c_str(), 0755);

  const RestartCmd kickstart = restartDaemonCmds(Me()).back();
  ASSERT_TRUE(kickstart.fireAndForget);
  EXPECT_FALSE(runRestartStep(base::Context::Background(), kickstart, RestartTiming{}, Env()));
  EXPECT_EQ(::brinwex::testing::threadCount(), threadsBefore);
  EXPECT_TRUE(::brinwex::testing::children()->empty());
  {
    // Opening waits for the kickstart to open its end; closing ends it.
    std::ofstream release(go);
  }
  auto calls = WaitForCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "kickstart -k gui/501/ai.brinwex.daemon");
  EXPECT_EQ(calls[1], "kickstart-ended");
  EXPECT_TRUE(::brinwex::testing::children()->empty());
  EXPECT_EQ(::brinwex::testing::threadCount(), threadsBefore);
}

TEST_F(FakeLaunchctl, AFailingBootoutDoesNotStopTheSequence) {
  Install("bootout", 3);
  EXPECT_FALSE(restartDaemon(base::Context::Background(), Me()));
  auto calls = WaitForCalls(4);
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[1].rfind("bootstrap", 0), 0u);
}

TEST_F(FakeLaunchctl, MissingLaunchctlFailsWithTheKickstartStep) {
  // The fakes' folder alone on PATH, and no launchctl in it.
  errors::Error err = restartDaemon(base::Context::Background(),
                                    RestartEnv{501, "/Users/me", base::Env::Of({{"PATH", (dir_ / "bin").string()}})});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("restart-daemon: launchctl [kickstart -k gui/501/ai.brinwex.daemon]: ", 0), 0u)
      << err.Text();
}

TEST_F(FakeLaunchctl, EmptyOrRelativeHomeSkipsBootstrap) {
  for (const std::string home : {"", "relative/home"}) {
    SCOPED_TRACE("HOME=" + home);
    fs::remove(log_);
    Install();
    EXPECT_FALSE(restartDaemon(base::Context::Background(), RestartEnv{501, home, Env()}));
    auto calls = WaitForCalls(4);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].rfind("bootout", 0), 0u);
    EXPECT_EQ(calls[1].rfind("enable", 0), 0u) << "bootstrap must not run with a relative property list";
    EXPECT_EQ(calls[2].rfind("kickstart", 0), 0u);
  }
}

TEST_F(FakeLaunchctl, TheBootstrapStepIsRefusedAsAFailedStep) {
  const auto cmds = restartDaemonCmds(RestartEnv{7, ""});
  ASSERT_EQ(cmds.size(), 4u);
  EXPECT_TRUE(cmds[1].refused);
  EXPECT_TRUE(runRestartStep(base::Context::Background(), cmds[1]));
  EXPECT_FALSE(restartDaemonCmds(RestartEnv{7, "/home/u/"})[1].refused);
  EXPECT_EQ(restartDaemonCmds(RestartEnv{7, "/home/u/"})[1].args.back(),
            "/home/u/Library/LaunchAgents/ai.brinwex.daemon.plist");
}

TEST_F(FakeLaunchctl, ACallerWhoseTimeIsUpGetsTheBootoutError) {
  Install();
  auto ctx = base::Context::WithCancel(base::Context::Background());
  ctx.Cancel();
  errors::Error err = restartDaemon(ctx, Me());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("restart-daemon: launchctl [bootout gui/501/ai.brinwex.daemon]: ", 0), 0u) << err.Text();
  EXPECT_TRUE(Lines().empty());
}

TEST(SafeLinkURL, OnlyHttpsWithoutSpacesOrControls) {
  EXPECT_TRUE(safeLinkURL("https://app.example/billing?x=1"));
  for (const char* bad : {"http://app.example", "file:///etc/passwd", "HTTPS://x", "https://", "javascript:alert(1)",
                          "https://a b", "https://a\nb", "-https://x", ""}) {
    EXPECT_FALSE(safeLinkURL(bad)) << bad;
  }
}

TEST_F(FakeLaunchctl, OpenURLHandsTheAddressAsOneArgument) {
  const fs::path p = dir_ / "bin" / "open";
  std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\" >> '" << log_.string() << "'; done\n";
  ::chmod(p.c_str(), 0755);
  EXPECT_TRUE(OpenURL("https://x.test/a?b=c;rm -rf", Env()));  // refused: a space
  EXPECT_TRUE(Lines().empty());
  EXPECT_FALSE(OpenURL("https://x.test/a?b=$(id)&c=`id`", Env()));
  EXPECT_EQ(Lines(), std::vector<std::string>{"[https://x.test/a?b=$(id)&c=`id`]"});
  EXPECT_TRUE(OpenURL("http://x.test", Env()));
  // Not found on the PATH it is given.
  EXPECT_TRUE(OpenURL("https://x.test/", base::Env::Of({{"PATH", "/nonexistent"}})));
}

}  // namespace
}  // namespace brinwex::app
