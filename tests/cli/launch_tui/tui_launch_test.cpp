#include "cli/tui_launch.hpp"
#include "cli/stack_trace.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <functional>
#include <thread>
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
  std::function<void()> onRelease = [] {};
  errors::Error ReleaseTerminal() override {
    ++released;
    onRelease();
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

// Writes every record to standard error as one line: "<message> <key>=<value>...".
class ToStderr final : public logging::Handler {
 public:
  bool Enabled(logging::Level) const override { return true; }
  void Handle(const logging::Record& r) override {
    std::string line = r.message;
    for (const auto& a : r.attrs) line += " " + a.key + "=" + a.value.Text();
    line += "\n";
    (void)::write(STDERR_FILENO, line.data(), line.size());
  }
};

[[gnu::noinline]] errors::Error failDeepInsideTheLoop() { throw std::runtime_error("boom in the loop"); }
[[gnu::noinline]] void failDeepInsideACommand() { throw std::runtime_error("boom in a command"); }

// The crash path as a user meets it: the failure reaches std::terminate
// with the failing thread's stack intact; the terminal is released first,
// then "tui.panic" names the function that threw, then the crash goes on
// (abort). On the program's own thread and on a command's thread alike.
TEST(RunProgramDeathTest, CrashReleasesTheTerminalThenLogsWhereItFailedAndGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<errors::Error()> run;
    const char* want;
  } cases[] = {
      {"loop", [] { return failDeepInsideTheLoop(); }, "released\ntui\\.panic panic=boom in the loop stack=.*failDeepInsideTheLoop"},
      {"command",
       [] {
         std::thread command(failDeepInsideACommand);
         command.join();
         return errors::Error{};
       },
       "released\ntui\\.panic panic=boom in a command stack=.*failDeepInsideACommand"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto crash = [&tc] {
      FakeRunner r;
      r.run = tc.run;
      r.onRelease = [] { (void)::write(STDERR_FILENO, "released\n", 9); };
      logging::Logger logger(std::make_shared<ToStderr>());
      // Its own thread, as the program runs with nothing that catches above
      // it (the death test's statement is wrapped in a handler).
      std::thread([&] { (void)runProgram(r, logger); }).join();
    };
    EXPECT_EXIT(crash(), ::testing::KilledBySignal(SIGABRT), tc.want);
  }
}

TEST(RunProgram, TheCrashPathIsOnlyInPlaceWhileTheProgramRuns) {
  const std::terminate_handler before = std::get_terminate();
  std::terminate_handler during = nullptr;
  FakeRunner r;
  r.run = [&] {
    during = std::get_terminate();
    return errors::Error{};
  };
  EXPECT_FALSE(runProgram(r, logging::Logger(std::make_shared<Collect>())));
  EXPECT_NE(during, before);
  EXPECT_EQ(std::get_terminate(), before);
}

// A program whose loop fails with an exception that its caller catches:
// the crash path is gone with it, not left pointing at what unwound.
TEST(RunProgram, AnExceptionOutOfTheProgramTakesTheCrashPathWithIt) {
  const std::terminate_handler before = std::get_terminate();
  FakeRunner r;
  r.run = []() -> errors::Error { throw std::runtime_error("model failed"); };
  EXPECT_THROW((void)runProgram(r, logging::Logger(std::make_shared<Collect>())), std::runtime_error);
  EXPECT_EQ(std::get_terminate(), before);
}

// A command thread fails while the program is ending: runProgram does not
// return (taking what the crash path uses with it) before the failure has
// been reported and the process ended by it.
TEST(RunProgramDeathTest, ACommandFailingAsTheProgramEndsIsReportedBeforeRunProgramReturns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto crash = [] {
    std::mutex mu;
    std::condition_variable cv;
    bool releasing = false;
    FakeRunner r;
    r.onRelease = [&] {
      std::unique_lock<std::mutex> lk(mu);
      releasing = true;
      cv.notify_all();
      // A terminal slow to restore: the crash path waits for it at most a
      // second and goes on.
      cv.wait_for(lk, std::chrono::seconds(30), [] { return false; });
    };
    std::thread failing;
    r.run = [&] {
      failing = std::thread(failDeepInsideACommand);
      // The program ends while the failure is being reported.
      std::unique_lock<std::mutex> lk(mu);
      cv.wait(lk, [&] { return releasing; });
      return errors::Error{};
    };
    logging::Logger logger(std::make_shared<ToStderr>());
    std::thread([&] {
      (void)runProgram(r, logger);
      ::_exit(7);  // runProgram returned while the crash path was in use
    }).join();
    failing.join();
  };
  EXPECT_EXIT(crash(), ::testing::KilledBySignal(SIGABRT), "tui\\.panic panic=boom in a command");
}

[[gnu::noinline]] std::string stackOfANamedFunction() { return currentStack(); }

TEST(CurrentStack, NamesTheFunctionsOnTheStack) {
  const std::string stack = stackOfANamedFunction();
  EXPECT_NE(stack.find("stackOfANamedFunction"), std::string::npos) << stack;
  EXPECT_EQ(stack.rfind("#0 0x", 0), 0u) << stack;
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
