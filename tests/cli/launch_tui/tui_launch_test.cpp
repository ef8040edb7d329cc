#include "cli/tui_launch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace brinwex::cli {
namespace {

// Collects records in memory.
class Collect final : public logging::Handler {
 public:
  struct Line {
    logging::Level level;
    std::string msg;
    std::vector<logging::Attr> attrs;
  };
  std::shared_ptr<std::vector<Line>> lines = std::make_shared<std::vector<Line>>();
  bool Enabled(logging::Level) const override { return true; }
  void Handle(const logging::Record& r) override { lines->push_back({r.level, r.message, r.attrs}); }
};

std::vector<std::string> messages(const Collect& c) {
  std::vector<std::string> out;
  for (const auto& l : *c.lines) out.push_back(l.msg);
  return out;
}

TEST(EnsureDaemonForLaunch, ReachableDoesNothing) {
  auto h = std::make_shared<Collect>();
  int restarts = 0;
  AutostartOptions o;
  o.reachable = [] { return true; };
  o.restart = [&](const base::Context&) {
    ++restarts;
    return errors::Error{};
  };
  ensureDaemonForLaunch(logging::Logger(h), o);
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(h->lines->empty());
}

TEST(EnsureDaemonForLaunch, RestartThenPollUntilTheSocketAppears) {
  auto h = std::make_shared<Collect>();
  std::atomic<int> probes{0};
  bool hadDeadline = false;
  AutostartOptions o;
  o.pollEvery = std::chrono::milliseconds(1);
  o.reachable = [&] { return ++probes >= 4; };  // absent at the first look, then twice more
  o.restart = [&](const base::Context& ctx) {
    hadDeadline = !ctx.Done();
    return errors::Error{};
  };
  ensureDaemonForLaunch(logging::Logger(h), o);
  EXPECT_TRUE(hadDeadline);
  EXPECT_EQ(messages(*h), (std::vector<std::string>{"tui.daemon_autostart.begin", "tui.daemon_autostart.ready"}));
  ASSERT_EQ(h->lines->back().attrs.size(), 1u);
  EXPECT_EQ(h->lines->back().attrs[0].key, "elapsed_ms");
}

TEST(EnsureDaemonForLaunch, FailedKickAndTimeoutAreLoggedOnly) {
  {
    auto h = std::make_shared<Collect>();
    AutostartOptions o;
    o.reachable = [] { return false; };
    o.restart = [](const base::Context&) { return errors::Error::New("restart-daemon: launchctl missing"); };
    ensureDaemonForLaunch(logging::Logger(h), o);
    EXPECT_EQ(messages(*h),
              (std::vector<std::string>{"tui.daemon_autostart.begin", "tui.daemon_autostart.kick_failed"}));
    EXPECT_EQ(h->lines->back().attrs[0].value.Text(), "restart-daemon: launchctl missing");
  }
  {
    auto h = std::make_shared<Collect>();
    int probes = 0;
    AutostartOptions o;
    o.pollFor = std::chrono::milliseconds(30);
    o.pollEvery = std::chrono::milliseconds(10);
    o.reachable = [&] {
      ++probes;
      return false;
    };
    o.restart = [](const base::Context&) { return errors::Error{}; };
    ensureDaemonForLaunch(logging::Logger(h), o);
    EXPECT_EQ(messages(*h), (std::vector<std::string>{"tui.daemon_autostart.begin", "tui.daemon_autostart.timeout"}));
    EXPECT_LE(probes, 5) << "no probe starts after the polling window";
  }
}

TEST(EnsureDaemonForLaunch, RestartRunsUnderTheLaunchLimit) {
  auto h = std::make_shared<Collect>();
  AutostartOptions o;
  o.restartLimit = std::chrono::milliseconds(20);
  o.pollFor = std::chrono::milliseconds(0);
  o.reachable = [] { return false; };
  o.restart = [](const base::Context& ctx) {
    // A launchctl that hangs: the step waits on its context, which the launch bounds.
    return ctx.Sleep(std::chrono::hours(1));
  };
  ensureDaemonForLaunch(logging::Logger(h), o);
  EXPECT_EQ(messages(*h), (std::vector<std::string>{"tui.daemon_autostart.begin", "tui.daemon_autostart.kick_failed"}));
}

class FakeRunner final : public ProgramRunner {
 public:
  std::function<errors::Error()> run;
  int released = 0;
  errors::Error ReleaseTerminal() override {
    ++released;
    return {};
  }
  errors::Error Run() override { return run(); }
};

TEST(RunProgram, ErrorIsLoggedAndWrapped) {
  auto h = std::make_shared<Collect>();
  FakeRunner r;
  r.run = [] { return errors::Error::New("input: read failed"); };
  errors::Error err = runProgram(r, logging::Logger(h));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "tui: input: read failed");
  EXPECT_EQ(messages(*h), std::vector<std::string>{"tui.run.error"});
  EXPECT_EQ(r.released, 0);
}

TEST(RunProgram, CrashReleasesTheTerminalLogsTheStackAndGoesOn) {
  auto h = std::make_shared<Collect>();
  FakeRunner r;
  r.run = []() -> errors::Error { throw std::runtime_error("boom"); };
  EXPECT_THROW((void)runProgram(r, logging::Logger(h)), std::runtime_error);
  EXPECT_EQ(r.released, 1);
  ASSERT_EQ(messages(*h), std::vector<std::string>{"tui.panic"});
  const auto& attrs = h->lines->back().attrs;
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0].key, "panic");
  EXPECT_EQ(attrs[0].value.Text(), "boom");
  EXPECT_EQ(attrs[1].key, "stack");
  EXPECT_FALSE(attrs[1].value.Text().empty());
}

TEST(RunProgram, NormalQuitIsNoError) {
  auto h = std::make_shared<Collect>();
  FakeRunner r;
  r.run = [] { return errors::Error{}; };
  EXPECT_FALSE(runProgram(r, logging::Logger(h)));
  EXPECT_TRUE(h->lines->empty());
}

}  // namespace
}  // namespace brinwex::cli
