/*
 * Tests Channel, a bounded queue, and DropTally. For Channel it covers what a send does when the
 * queue is full under a yield predicate, receives and sends that block until a value, a close or a
 * stop, and Receiver handles that share one channel. For DropTally it covers how often drop counts
 * are reported. Each case builds its own channel and checks its contents in order through Drain.
 */
#include "core/base/channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/base/drop_tally.hpp"

namespace brinwex::base {
namespace {

using namespace std::chrono_literals;

// Empties the channel without blocking, oldest first; the loop ends at the first TryRecv that
// finds nothing queued.
std::vector<std::string> Drain(Channel<std::string>& ch) {
  std::vector<std::string> out;
  while (auto v = ch.TryRecv()) out.push_back(*v);
  return out;
}

TEST(Channel, FullChannelFollowsItsDropPolicy) {
  // Values starting with "t" yield (a statistics tick superseded by the
  // next); others never do.
  auto yields = [](const std::string& s) { return s[0] == 't'; };
  struct Case {
    std::string name;
    std::vector<std::string> queued;  // fills the channel of 3
    std::string sent;
    Sent want;
    std::vector<std::string> after;
  };
  // Trace of the first case: the full queue is a, t1, t2, and t1 is the oldest value that yields.
  // Sending b removes t1 and appends b, leaving a, t2, b, and Send reports kReplaced.
  const Case cases[] = {
      {"oldest yielding value gives way", {"a", "t1", "t2"}, "b", Sent::kReplaced, {"a", "t2", "b"}},
      {"a tick supersedes a tick", {"t1", "a", "t2"}, "t3", Sent::kReplaced, {"a", "t2", "t3"}},
      {"nothing yields: the newest is dropped", {"a", "b", "c"}, "d", Sent::kDropped, {"a", "b", "c"}},
      {"nothing yields: a new tick is dropped too", {"a", "b", "c"}, "t1", Sent::kDropped, {"a", "b", "c"}},
      {"room left: queued", {"a", "t1"}, "b", Sent::kQueued, {"a", "t1", "b"}},
  };
  for (const auto& tc : cases) {
    Channel<std::string> ch(3, WhenFull::kDropNewest, yields);
    // Filling must queue every value plainly, so that the send under test is the first one to meet
    // a full channel.
    for (const auto& v : tc.queued) ASSERT_EQ(ch.Send(v), Sent::kQueued) << tc.name;
    EXPECT_EQ(ch.Send(tc.sent), tc.want) << tc.name;
    EXPECT_EQ(Drain(ch), tc.after) << tc.name;
  }
}

TEST(Channel, ManyTicksThenAStateValueKeepTheStateValue) {
  Channel<std::string> ch(64, WhenFull::kDropNewest, [](const std::string& s) { return s == "tick"; });
  // The first 64 ticks fill the channel, and each later tick replaces the oldest tick. The status
  // value then replaces a tick as well, so the size stays 64 and status is last.
  for (int i = 0; i < 500; ++i) ch.Send("tick");
  EXPECT_EQ(ch.Send("status"), Sent::kReplaced);
  auto all = Drain(ch);
  ASSERT_EQ(all.size(), 64u);
  EXPECT_EQ(all.back(), "status");
}

TEST(Channel, ReceiverWaitsForAValueTheCloseOrItsStop) {
  Channel<int> ch(4);
  JThread sender([&] { ch.Send(7); });
  EXPECT_EQ(ch.Recv(), 7);

  StopSource stop;
  JThread stopper([&] { stop.RequestStop(); });
  // No value is sent and the channel is not closed, so only the stop can end this receive.
  EXPECT_FALSE(ch.Recv(stop.Token()));  // ends on the stop alone
  EXPECT_FALSE(ch.Recv(stop.Token()));  // already stopped: at once

  ch.Send(1);
  JThread closer([&] { ch.Close(); });
  // The join makes sure the close has happened first. A value queued before the close is still
  // delivered, and an empty result then means closed and drained.
  closer.Join();
  EXPECT_EQ(ch.Recv(), 1);  // drained after the close
  EXPECT_FALSE(ch.Recv());
  EXPECT_EQ(ch.Send(2), Sent::kClosed);
  EXPECT_TRUE(ch.Closed());
}

TEST(Channel, WaitingSenderGetsRoomOrEndsOnCloseOrStop) {
  // Capacity 1 with kWait: a second Send blocks instead of dropping.
  Channel<int> ch(1, WhenFull::kWait);
  ASSERT_EQ(ch.Send(1), Sent::kQueued);
  Sent got = Sent::kDropped;
  {
    JThread sender([&] { got = ch.Send(2); });
    EXPECT_EQ(ch.Recv(), 1);  // makes room
  }
  EXPECT_EQ(got, Sent::kQueued);
  EXPECT_EQ(ch.Recv(), 2);

  ch.Send(3);
  StopSource stop;
  {
    JThread sender([&] { got = ch.Send(4, stop.Token()); });
    stop.RequestStop();
  }
  EXPECT_EQ(got, Sent::kStopped);
  EXPECT_EQ(ch.Send(5, stop.Token()), Sent::kStopped);  // stopped before: nothing placed
  {
    JThread sender([&] { got = ch.Send(6); });
    ch.Close();
  }
  EXPECT_EQ(got, Sent::kClosed);
  EXPECT_EQ(ch.Recv(), 3);
  EXPECT_FALSE(ch.Recv());
}

TEST(Channel, ReceiverHandlesShareOneChannel) {
  auto ch = std::make_shared<Channel<int>>(2);
  Receiver<int> a(ch), b(ch);
  EXPECT_TRUE(a == b);
  ch->Send(1);
  EXPECT_EQ(b.Size(), 1u);
  EXPECT_EQ(a.TryRecv(), 1);
  EXPECT_FALSE(b.RecvFor(1ms));
  EXPECT_FALSE(b.Closed());
  EXPECT_TRUE(Receiver<int>().Closed());
  EXPECT_FALSE(Receiver<int>().Recv());
}

// The interval is one second. Drops are spaced 1.25 ms apart from t0 to about t0 + 2.5 s, so
// reports come near t0 + 1 s and t0 + 2 s. The drop at 2.6 s falls within a second of the last
// report. The report at 4 s counts the drops after 2 s, the 2.6 s drop among them.
TEST(DropTally, FirstDropAtOnceThenOneReportAnIntervalWithTheCountSince) {
  DropTally tally(1s);
  // A fixed time point, so the test never reads the real clock.
  const auto t0 = DropTally::Clock::time_point{} + 100s;
  EXPECT_EQ(tally.Drop(t0), 1u);
  int reports = 0;
  for (int i = 1; i < 2000; ++i) {
    // 2,000 drops over 2.5 s: one report a second at most.
    if (tally.Drop(t0 + i * 1250us)) ++reports;
  }
  EXPECT_EQ(reports, 2);
  EXPECT_FALSE(tally.Drop(t0 + 2600ms));
  // The next report carries everything since the one before.
  const auto n = tally.Drop(t0 + 4s);
  ASSERT_TRUE(n);
  EXPECT_GT(*n, 1u);
}

}  // namespace
}  // namespace brinwex::base
