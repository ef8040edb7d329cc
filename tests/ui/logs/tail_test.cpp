#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/context.hpp"
#include "support/give_up.hpp"
#include "tui/program.hpp"
#include "ui/logs/tail.hpp"

namespace brinwex::logs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> TailMessages(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.Message);
  return out;
}

std::string Line(const std::string& msg) { return "2026-03-01T10:00:00Z INFO " + msg + "\n"; }

class TailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (fs::temp_directory_path() / ("logs-tail-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ + "/brinwexd.log";
  }
  void TearDown() override {
    if (tail_) (void)tail_->Close();
    fs::remove_all(dir_);
  }

  static void Append(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
  }

  // Starts following path with a short pause between passes and waits until
  // the first pass watches it.
  void Follow() {
    tail_ = newTailHandle(path_, TailOptions{std::chrono::milliseconds(10)});
    AwaitPasses(1);
  }
  void AwaitPasses(std::uint64_t n) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (tail_->PassesReady() < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_GE(tail_->PassesReady(), n) << "no new follow pass";
  }
  // The next batch, or an empty list after a few seconds.
  std::vector<Entry> NextBatch() {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      if (auto b = tail_->ch->TryRecv()) return *b;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no batch";
    return {};
  }
  // Messages until n have arrived (or a few seconds passed).
  std::vector<std::string> Collect(std::size_t n) {
    std::vector<std::string> got;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
      if (auto b = tail_->ch->TryRecv()) {
        for (auto& m : TailMessages(*b)) got.push_back(m);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    return got;
  }
  // Waits until the follower has finished a read after the first `reads`:
  // it has seen the change written since.
  void AwaitReadAfter(std::uint64_t reads) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (tail_->ReadsDone() <= reads && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_GT(tail_->ReadsDone(), reads) << "the follower read nothing";
  }

  std::string dir_, path_;
  std::shared_ptr<TailHandle> tail_;
};

// ---- readAppendedLines

TEST_F(TailTest, ReadConsumesOnlyWholeLines) {
  Append(path_, Line("a") + Line("b") + "2026-03-01T10:00:00Z INFO par");
  AppendedLines r = readAppendedLines(path_, 0);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(TailMessages(r.entries), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.offset, std::int64_t(2 * Line("a").size()));
  // The writer finishes its line: it arrives whole, once.
  Append(path_, "tial\r\n");
  r = readAppendedLines(path_, r.offset);
  EXPECT_EQ(TailMessages(r.entries), (std::vector<std::string>{"partial"}));
  EXPECT_EQ(r.offset, std::int64_t(fs::file_size(path_)));
  r = readAppendedLines(path_, r.offset);
  EXPECT_TRUE(r.entries.empty());
}

TEST_F(TailTest, LinesAppendedDuringAReadAreReadNextTime) {
  Append(path_, Line("first"));
  ReadHooks hooks;
  hooks.atEnd = [&] { Append(path_, Line("during")); };
  AppendedLines r = readAppendedLines(path_, 0, kMaxEntries, hooks);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(TailMessages(r.entries), (std::vector<std::string>{"first"}));
  // The offset is what was consumed, not the size after the read.
  EXPECT_EQ(r.offset, std::int64_t(Line("first").size()));
  r = readAppendedLines(path_, r.offset);
  EXPECT_EQ(TailMessages(r.entries), (std::vector<std::string>{"during"}));
}

TEST_F(TailTest, ReadEdgeCases) {
  // Missing file: an error, the offset kept.
  AppendedLines r = readAppendedLines(path_, 7);
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.offset, 7);

  // Shorter than the offset: truncated, so what it holds now is new.
  Append(path_, Line("x"));
  r = readAppendedLines(path_, 1000);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(TailMessages(r.entries), (std::vector<std::string>{"x"}));
  EXPECT_EQ(r.offset, std::int64_t(Line("x").size()));

  // A line over the limit is skipped once whole; the lines after it come.
  const std::int64_t start = r.offset;
  const std::string longLine(kMaxLineBytes + 10, 'z');
  Append(path_, longLine);
  r = readAppendedLines(path_, start);
  EXPECT_TRUE(r.entries.empty());
  EXPECT_EQ(r.offset, start);  // not finished yet: not consumed
  Append(path_, "\n" + Line("after"));
  r = readAppendedLines(path_, start);
  EXPECT_EQ(TailMessages(r.entries), (std::vector<std::string>{"after"}));
  EXPECT_EQ(r.offset, std::int64_t(fs::file_size(path_)));

  // Blank lines are entries; at most maxEntries per read.
  const std::int64_t end = r.offset;
  Append(path_, "\n\n" + Line("c"));
  r = readAppendedLines(path_, end, 2);
  EXPECT_EQ(TailMessages(r.entries), (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(r.more);
  r = readAppendedLines(path_, r.offset, 2);
  EXPECT_EQ(TailMessages(r.entries), (std::vector<std::string>{"c"}));
  EXPECT_FALSE(r.more);
}

// ---- The follower against real files

TEST_F(TailTest, AppendedLinesArriveAsOneBatchInFileOrder) {
  Append(path_, Line("already there"));
  Follow();
  Append(path_, Line("one"));
  EXPECT_EQ(TailMessages(NextBatch()), (std::vector<std::string>{"one"}));
  Append(path_, Line("two") + Line("three") + Line("four"));
  EXPECT_EQ(TailMessages(NextBatch()), (std::vector<std::string>{"two", "three", "four"}));
}

TEST_F(TailTest, LineWrittenInTwoHalvesArrivesWhole) {
  Append(path_, Line("before"));
  Follow();
  const std::uint64_t reads = tail_->ReadsDone();
  Append(path_, "2026-03-01T10:00:00Z WARN first ha");
  AwaitReadAfter(reads);  // the follower read the write; half a line is not an entry
  EXPECT_EQ(tail_->ch->Size(), 0u);
  Append(path_, "lf, second half\n");
  const auto batch = NextBatch();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].Message, "first half, second half");
  EXPECT_EQ(batch[0].Level, "WARN");
}

TEST_F(TailTest, PassStartsAfterTheLastWholeLine) {
  Append(path_, Line("old") + "2026-03-01T10:00:00Z INFO being wri");
  Follow();
  Append(path_, "tten\n");
  EXPECT_EQ(TailMessages(NextBatch()), (std::vector<std::string>{"being written"}));
}

TEST_F(TailTest, FileCreatedAfterStartArrivesFromItsStart) {
  Follow();  // the file does not exist: its directory is watched
  Append(path_, Line("a") + Line("b"));
  EXPECT_EQ(TailMessages(NextBatch()), (std::vector<std::string>{"a", "b"}));
  Append(path_, Line("c"));
  EXPECT_EQ(TailMessages(NextBatch()), (std::vector<std::string>{"c"}));
}

TEST_F(TailTest, TruncatedInPlaceThenAppended) {
  Append(path_, Line("a") + Line("b"));
  Follow();
  ASSERT_EQ(::truncate(path_.c_str(), 0), 0);  // reported as a write: nothing to read
  Append(path_, Line("after truncation"));
  EXPECT_EQ(TailMessages(NextBatch()), (std::vector<std::string>{"after truncation"}));
}

TEST_F(TailTest, TruncationAndAppendSeenInOneReadLoseNothing) {
  // Both changes before the follower reads: the file is shorter than where
  // the last read ended, so all it holds is new.
  Append(path_, Line("a") + Line("b") + Line("c"));
  const std::int64_t end = std::int64_t(fs::file_size(path_));
  ASSERT_EQ(::truncate(path_.c_str(), 0), 0);
  Append(path_, Line("new"));
  AppendedLines r = readAppendedLines(path_, end);
  EXPECT_EQ(TailMessages(r.entries), (std::vector<std::string>{"new"}));
  EXPECT_EQ(r.offset, std::int64_t(Line("new").size()));
}

TEST_F(TailTest, DeletedAndRecreated) {
  Append(path_, Line("a"));
  Follow();
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  AwaitPasses(2);  // the removal ended the pass; a new one watches the directory
  Append(path_, Line("new file"));
  EXPECT_EQ(TailMessages(NextBatch()), (std::vector<std::string>{"new file"}));
}

TEST_F(TailTest, RenamedAwayForRotation) {
  Append(path_, Line("a"));
  Follow();
  const std::string rotated = path_ + ".1";
  ASSERT_EQ(::rename(path_.c_str(), rotated.c_str()), 0);
  AwaitPasses(2);
  Append(rotated, Line("to the old file"));
  Append(path_, Line("to the new file"));
  EXPECT_EQ(TailMessages(NextBatch()), (std::vector<std::string>{"to the new file"}));
  // Rotating again, onto an existing file, works the same way.
  ASSERT_EQ(::rename(path_.c_str(), rotated.c_str()), 0);
  AwaitPasses(3);
  Append(path_, Line("third"));
  EXPECT_EQ(TailMessages(NextBatch()), (std::vector<std::string>{"third"}));
}

TEST_F(TailTest, WriterAppendingWhileReadingLosesNothing) {
  Follow();
  constexpr int kLines = 3000;
  std::thread writer([&] {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < kLines; ++i) {
      const std::string line = Line("m" + std::to_string(i));
      // Every third line in two writes, split inside the line.
      if (i % 3 == 0) {
        const std::size_t half = line.size() / 2;
        ASSERT_EQ(::write(fd, line.data(), half), ssize_t(half));
        ASSERT_EQ(::write(fd, line.data() + half, line.size() - half), ssize_t(line.size() - half));
      } else {
        ASSERT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
      }
    }
    ::close(fd);
  });
  const std::vector<std::string> got = Collect(kLines);
  writer.join();
  ASSERT_EQ(got.size(), std::size_t(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(got[std::size_t(i)], "m" + std::to_string(i));
}

TEST_F(TailTest, QueueHoldsSixteenBatchesAndTheFollowerWaits) {
  Append(path_, Line("start"));
  Follow();
  for (int i = 0; i < 16; ++i) {
    Append(path_, Line("b" + std::to_string(i)));
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (tail_->ch->Size() < std::size_t(i + 1) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(tail_->ch->Size(), std::size_t(i + 1));
  }
  const std::uint64_t reads = tail_->ReadsDone();
  Append(path_, Line("waits"));
  AwaitReadAfter(reads);  // read, and waiting for room instead of queueing more
  EXPECT_EQ(tail_->ch->Size(), kTailQueueCapacity);
  std::vector<std::string> got;
  while (got.size() < 17) {
    auto b = NextBatch();
    if (b.empty()) break;
    for (auto& m : TailMessages(b)) got.push_back(m);
  }
  ASSERT_EQ(got.size(), 17u);
  EXPECT_EQ(got.front(), "b0");
  EXPECT_EQ(got.back(), "waits");
}

TEST_F(TailTest, CloseIsHarmlessTwiceAndReleasesTheWait) {
  Append(path_, Line("a"));
  Follow();
  tui::Cmd wait = tailCmd(tail_->ch);
  std::optional<tui::Msg> msg = tui::Msg(42);
  std::thread waiter([&] { msg = wait(); });
  EXPECT_FALSE(tail_->Close());
  EXPECT_FALSE(tail_->Close());
  EXPECT_TRUE(tail_->Closed());
  waiter.join();  // the task ended and closed the queue
  EXPECT_FALSE(msg.has_value());
  // A closed queue takes nothing, whenever it would come.
  EXPECT_TRUE(tail_->ch->Closed());
  Append(path_, Line("after close"));
  EXPECT_EQ(tail_->ch->Send({parseLine("late")}), base::Sent::kClosed);
  EXPECT_EQ(tail_->ch->Size(), 0u);
}

TEST_F(TailTest, DestroyingTheHandleEndsTheTask) {
  // The task must be gone once its handle is: a task left running past the
  // handle could outlive the program's globals at exit.
  Append(path_, Line("a"));
  Follow();
  std::shared_ptr<Batches> ch = tail_->ch;
  tail_.reset();
  EXPECT_EQ(ch.use_count(), 1);          // the task let go of its queue
  EXPECT_FALSE(ch->Recv().has_value());  // and closed it
}

TEST_F(TailTest, CloseDuringThePauseBetweenPasses) {
  // A missing directory makes every pass fail at once, so the task spends
  // its time in the pause; closing must be safe whenever it comes, even as
  // the pause runs out.
  const std::string missing = dir_ + "/no-such-dir/brinwexd.log";
  for (int i = 0; i < 300; ++i) {
    auto handle = newTailHandle(missing, TailOptions{std::chrono::milliseconds(1)});
    std::this_thread::sleep_for(std::chrono::microseconds(900 + i % 200));
    handle.reset();
  }
}

TEST_F(TailTest, TailCmdTakesOneBatch) {
  auto ch = std::make_shared<Batches>(kTailQueueCapacity, base::WhenFull::kWait);
  ASSERT_EQ(ch->Send({parseLine("x y z")}), base::Sent::kQueued);
  ASSERT_EQ(ch->Send({parseLine("second")}), base::Sent::kQueued);
  auto msg = tailCmd(ch)();
  ASSERT_TRUE(msg.has_value());
  const auto* appended = msg->Get<EntriesAppendedMsg>();
  ASSERT_NE(appended, nullptr);
  EXPECT_EQ(TailMessages(appended->entries), (std::vector<std::string>{"z"}));
  EXPECT_EQ(ch->Size(), 1u);
  ch->Close();
  EXPECT_TRUE(tailCmd(ch)().has_value());   // what was queued still comes
  EXPECT_FALSE(tailCmd(ch)().has_value());  // then nothing
  EXPECT_EQ(ch->Send({}), base::Sent::kClosed);
  EXPECT_FALSE(static_cast<bool>(tailCmd(nullptr)));
  EXPECT_TRUE(static_cast<bool>(tailAgeTickCmd()));
}

TEST_F(TailTest, PushGivesUpWhenCancelled) {
  Batches q(1, base::WhenFull::kWait);
  base::StopSource stop;
  ASSERT_EQ(q.Send({}, stop.Token()), base::Sent::kQueued);
  std::thread canceller([&] {
    std::this_thread::sleep_for(10ms);
    stop.RequestStop();
  });
  const base::Sent sent = q.Send({}, stop.Token());
  canceller.join();
  EXPECT_EQ(sent, base::Sent::kStopped);
  EXPECT_EQ(q.Size(), 1u);
  // Once cancelled nothing more is queued, even with room.
  ASSERT_TRUE(q.TryRecv().has_value());
  EXPECT_EQ(q.Send({parseLine("late")}, stop.Token()), base::Sent::kStopped);
  EXPECT_EQ(q.Size(), 0u);
}

struct TailNote {};

// Waits for its batches while the dashboard runs: the follower's wait
// must not take one of the program's command threads from the requests.
class WaitAndRequest : public tui::Model {
 public:
  explicit WaitAndRequest(std::shared_ptr<Batches> ch) : ch_(std::move(ch)) {}
  tui::Cmd Init() override {
    return tui::Batch({tailCmd(ch_), tui::Cmd([]() -> std::optional<tui::Msg> { return tui::Msg(TailNote{}); })});
  }
  tui::Cmd Update(const tui::Msg& msg) override { return msg.Is<TailNote>() ? tui::Quit() : tui::Cmd(); }
  std::string View() const override { return ""; }

 private:
  std::shared_ptr<Batches> ch_;
};

TEST(TailCmd, TheWaitForABatchHoldsNoCommandThread) {
  auto ch = std::make_shared<Batches>(kTailQueueCapacity, base::WhenFull::kWait);
  // Should the request never run, the queue is closed after a while so the
  // test ends (failing) instead of hanging.
  brinwex::testing::GiveUp giveUp(30s, [ch] { ch->Close(); });
  WaitAndRequest m(ch);
  tui::Options o;
  o.no_input = true;
  o.output = base::File::Buffer();
  o.size = tui::Size{20, 5};
  o.signals = false;
  o.command_threads = 1;
  tui::Program p(m, o);
  EXPECT_FALSE(p.Run());
  giveUp.Done();
  EXPECT_FALSE(giveUp.GaveUp()) << "the request ran only once the follower's wait ended";
}

}  // namespace
}  // namespace brinwex::logs
