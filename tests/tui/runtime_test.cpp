// The program's runtime: timers on the loop, the fixed pool of command
// threads, frames only after a change, the bounded key mailbox, the end of
// input and the quit signals without a terminal.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/give_up.hpp"
#include "tui/program.hpp"
#include "tui/workers.hpp"

namespace brinwex::tui {
namespace {

using namespace std::chrono_literals;

struct RuntimeNote {
  std::string text;
};

// Counts the command threads a program starts (and can refuse them).
struct Spawns {
  std::atomic<int> count{0};
  bool fail = false;
  std::function<base::JThread(std::function<void()>)> Seam() {
    return [this](std::function<void()> body) {
      if (fail) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++count;
      return base::JThread(std::move(body));
    };
  }
};

class Model2 : public Model {
 public:
  std::function<Cmd()> init;
  std::function<Cmd(const Msg&)> update;
  std::function<bool()> changed;
  mutable std::atomic<int> views{0};
  Cmd Init() override { return init ? init() : Cmd(); }
  Cmd Update(const Msg& m) override { return update ? update(m) : Cmd(); }
  std::string View() const override {
    ++views;
    return "v" + std::to_string(views.load());
  }
  bool ViewChanged() const override { return changed ? changed() : true; }
};

Options Quiet(base::File out = base::File::Buffer()) {
  Options o;
  o.no_input = true;
  o.output = out;
  o.size = Size{20, 5};
  o.signals = false;
  return o;
}

TEST(Runtime, TicksQuitAndBatchesStartNoThread) {
  // A 1 ms timer re-armed 30 times, each tick also batching two inline
  // commands: all of it runs on the loop.
  Spawns spawns;
  Model2 m;
  int ticks = 0;
  auto tick = [] { return Tick(1ms, [](TickTime) { return Msg(RuntimeNote{"tick"}); }); };
  m.init = tick;
  m.update = [&](const Msg& msg) -> Cmd {
    if (!msg.Is<RuntimeNote>()) return {};
    if (++ticks == 30) return Quit();
    return Batch({tick(), Cmd::Inline([]() -> std::optional<Msg> { return std::nullopt; })});
  };
  Options o = Quiet();
  o.start_thread = spawns.Seam();
  Program p(m, o);
  ASSERT_FALSE(p.Run());
  EXPECT_EQ(ticks, 30);
  EXPECT_EQ(spawns.count.load(), 0);
}

TEST(Runtime, TimersFireInDeadlineOrder) {
  Model2 m;
  std::vector<std::string> seen;
  m.init = [] {
    return Batch({Tick(30ms, [](TickTime) { return Msg(RuntimeNote{"late"}); }),
                  Tick(1ms, [](TickTime) { return Msg(RuntimeNote{"early"}); })});
  };
  m.update = [&](const Msg& msg) -> Cmd {
    if (auto* n = msg.Get<RuntimeNote>()) seen.push_back(n->text);
    if (seen.size() == 2) return Quit();
    return {};
  };
  Program p(m, Quiet());
  ASSERT_FALSE(p.Run());
  EXPECT_THAT(seen, ::testing::ElementsAre("early", "late"));
}

TEST(Runtime, AFloodOfCommandsUsesAtMostThePoolsThreads) {
  Spawns spawns;
  Model2 m;
  constexpr int kCommands = 300;
  int got = 0;
  m.init = [] {
    std::vector<Cmd> cmds;
    for (int i = 0; i < kCommands; ++i) cmds.push_back([]() -> std::optional<Msg> { return Msg(RuntimeNote{"done"}); });
    return Batch(std::move(cmds));
  };
  m.update = [&](const Msg& msg) -> Cmd {
    if (msg.Is<RuntimeNote>() && ++got == kCommands) return Quit();
    return {};
  };
  Options o = Quiet();
  o.command_threads = 3;
  o.start_thread = spawns.Seam();
  Program p(m, o);
  ASSERT_FALSE(p.Run());
  EXPECT_EQ(got, kCommands);
  EXPECT_GE(spawns.count.load(), 1);
  EXPECT_LE(spawns.count.load(), 3);
}

// With every thread busy, the queue takes kMaxQueuedJobs jobs; the next
// Submit waits until a thread takes one, then every job runs.
TEST(Runtime, TheCommandQueueIsBounded) {
  base::StopSource stop;
  internal::Workers w(1, stop.Token());
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<size_t> ran{0};
  ASSERT_FALSE(w.Submit([&](base::StopToken) {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return release; });
    ++ran;
  }));
  while (w.Queued() != 0) std::this_thread::yield();  // the thread has the first job
  constexpr size_t kMore = internal::kMaxQueuedJobs + 1;
  std::atomic<size_t> submitted{0};
  std::thread submitter([&] {
    for (size_t i = 0; i < kMore; ++i) {
      (void)w.Submit([&](base::StopToken) { ++ran; });
      ++submitted;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (submitted.load() < kMore && w.SubmitsWaiting() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(w.SubmitsWaiting(), 1u);
  EXPECT_EQ(submitted.load(), internal::kMaxQueuedJobs);
  EXPECT_EQ(w.Queued(), internal::kMaxQueuedJobs);
  {
    std::lock_guard<std::mutex> g(mu);
    release = true;
  }
  cv.notify_all();
  submitter.join();
  while (ran.load() < kMore + 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(ran.load(), kMore + 1);
  stop.RequestStop();
  w.Stop(30s);
}

// A waiting command (an event pump) runs apart from the command threads:
// with one command thread, a command still runs while it waits.
TEST(Runtime, AWaitingCommandHoldsNoCommandThread) {
  Model2 m;
  m.init = [] {
    return Batch({Cmd::Waiting([](base::StopToken stop) -> std::optional<Msg> {
                    std::mutex mu;
                    base::StopCondition cv;
                    std::unique_lock<std::mutex> lk(mu);
                    cv.Wait(lk, stop, [] { return false; });
                    return std::nullopt;
                  }),
                  Cmd([]() -> std::optional<Msg> { return Msg(RuntimeNote{"ran"}); })});
  };
  m.update = [](const Msg& msg) -> Cmd {
    if (msg.Is<RuntimeNote>()) return Quit();
    return {};
  };
  Options o = Quiet();
  o.command_threads = 1;
  Program p(m, o);
  // Should the command never run, the program is ended after a while so
  // the test fails instead of hanging.
  brinwex::testing::GiveUp giveUp(30s, [&p] { p.Quit(); });
  EXPECT_FALSE(p.Run());
  giveUp.Done();
  EXPECT_FALSE(giveUp.GaveUp()) << "the command ran only once the program ended";
}

TEST(Runtime, AThreadThatCannotStartIsAnErrorNotAnAbort) {
  Spawns spawns;
  spawns.fail = true;
  Model2 m;
  m.init = [] { return Cmd([]() -> std::optional<Msg> { return Msg(RuntimeNote{"never"}); }); };
  Options o = Quiet();
  o.start_thread = spawns.Seam();
  Program p(m, o);
  errors::Error err = p.Run();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("tui: start command thread: "));
}

TEST(Runtime, AFrameIsBuiltOnlyAfterAnUpdateThatChangedTheView) {
  Model2 m;
  bool loud = false;
  int notes = 0;
  m.changed = [&] { return loud; };
  m.update = [&](const Msg& msg) -> Cmd {
    loud = false;
    auto* n = msg.Get<RuntimeNote>();
    if (!n) return {};
    ++notes;
    if (n->text == "loud") loud = true;
    if (n->text == "quit") return Quit();
    return {};
  };
  Options o = Quiet();
  o.max_fps = 1000;
  Program p(m, o);
  // The first message (the size) always makes the first frame; 200 quiet
  // updates in separate turns of the loop build none; a loud one builds one.
  std::thread sender([&p, &m] {
    while (m.views.load() < 1) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) p.Send(Msg(RuntimeNote{"quiet"}));
    p.Send(Msg(RuntimeNote{"loud"}));
    p.Send(Msg(RuntimeNote{"quit"}));
  });
  ASSERT_FALSE(p.Run());
  sender.join();
  EXPECT_EQ(notes, 202);
  EXPECT_EQ(m.views.load(), 2);
}

TEST(Runtime, AResizeMakesAFrameEvenWhenTheModelSaysNothingChanged) {
  Model2 m;
  m.changed = [] { return false; };
  m.update = [](const Msg& msg) -> Cmd {
    if (msg.Is<RuntimeNote>()) return Quit();
    return {};
  };
  Options o = Quiet();
  o.max_fps = 1000;
  Program p(m, o);
  std::thread later([&] {
    // Resizes after the first frame, and quits once the second was built.
    while (m.views.load() < 1) std::this_thread::yield();
    p.Send(Msg(WindowSizeMsg{30, 6}));
    while (m.views.load() < 2) std::this_thread::yield();
    p.Send(Msg(RuntimeNote{"quit"}));
  });
  ASSERT_FALSE(p.Run());
  later.join();
  EXPECT_EQ(m.views.load(), 2);
}

TEST(Runtime, EndOfInputQuitsThroughTheNormalPath) {
  auto in = std::make_shared<MemoryInput>();
  in->Write("ab");
  in->Close();
  Model2 m;
  std::vector<std::string> keys;
  m.update = [&](const Msg& msg) -> Cmd {
    if (auto* k = msg.Get<KeyMsg>()) keys.push_back(k->String());
    return {};
  };
  Options o = Quiet();
  o.no_input = false;
  o.input = in;
  Program p(m, o);
  ASSERT_FALSE(p.Run());
  EXPECT_THAT(keys, ::testing::ElementsAre("a", "b"));
}

// Endless input (like /dev/zero): every read gives a block of keys. Each
// read records how many keys the model had handled by then.
class EndlessInput : public Input {
 public:
  static constexpr size_t kBlock = 4096;
  static constexpr int kReads = 12;
  std::atomic<int>* handled = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> handledAtRead;
  bool interrupted = false;

  Status Read(std::string& out, std::chrono::milliseconds, errors::Error&) override {
    std::lock_guard<std::mutex> g(mu);
    if (interrupted) return Status::kClosed;
    if (handledAtRead.size() == kReads) return Status::kEof;
    handledAtRead.push_back(handled->load());
    cv.notify_all();
    out.append(kBlock, 'x');
    return Status::kData;
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> g(mu);
    interrupted = true;
  }
  // Waits up to d for a read after the first (true when one came).
  bool SecondReadWithin(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, d, [&] { return handledAtRead.size() >= 2; });
  }
};

TEST(Runtime, AFloodOfKeysWaitsInABoundedMailbox) {
  auto in = std::make_shared<EndlessInput>();
  std::atomic<int> handled{0};
  in->handled = &handled;
  Model2 m;
  m.changed = [] { return false; };
  m.update = [&](const Msg& msg) -> Cmd {
    if (!msg.Is<KeyMsg>()) return {};
    // The loop is busy with the first key: an unbounded reader would read
    // on meanwhile; a bounded one waits for the loop.
    if (handled.fetch_add(1) == 0) (void)in->SecondReadWithin(500ms);
    return {};
  };
  Options o = Quiet();
  o.no_input = false;
  o.input = in;
  Spawns spawns;
  o.start_thread = spawns.Seam();
  Program p(m, o);
  ASSERT_FALSE(p.Run());  // ends at the end of the input
  EXPECT_EQ(handled.load(), EndlessInput::kBlock * EndlessInput::kReads);
  // By the k-th read, all but a bounded backlog of the keys of the earlier
  // reads had been handled.
  for (size_t k = 1; k < in->handledAtRead.size(); ++k) {
    EXPECT_GE(in->handledAtRead[k], int(k * EndlessInput::kBlock) - 1024) << "read " << k;
  }
  EXPECT_EQ(spawns.count.load(), 0);  // keys start no thread
}

TEST(Runtime, WithoutATerminalTerminateStillQuitsCleanly) {
  Model2 m;
  bool raised = false;
  m.update = [&](const Msg&) -> Cmd {
    if (!raised) {
      raised = true;
      ::raise(SIGTERM);  // the watcher turns it into a quit
    }
    return {};
  };
  Options o = Quiet();
  o.signals = true;
  o.size.reset();
  Program p(m, o);
  EXPECT_FALSE(p.Run());
  EXPECT_TRUE(raised);
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);  // undone at the end
}

}  // namespace
}  // namespace brinwex::tui
