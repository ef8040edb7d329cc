// The ring's order and capacity, and whole lines from concurrent writers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/logging/dashboard.hpp"
#include "core/logging/ring.hpp"

namespace brinwex::logging {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(RingBuffer, KeepsTheLastLinesOldestFirst) {
  RingBuffer r(3);
  EXPECT_THAT(r.Snapshot(), IsEmpty());
  EXPECT_EQ(r.Size(), 0);
  r.Append("a");
  r.Append("b");
  EXPECT_THAT(r.Snapshot(), ElementsAre("a", "b"));
  r.Append("c");
  r.Append("d");
  EXPECT_THAT(r.Snapshot(), ElementsAre("b", "c", "d"));
  EXPECT_EQ(r.Size(), 3);
  for (const char* s : {"e", "f", "g"}) r.Append(s);
  EXPECT_THAT(r.Snapshot(), ElementsAre("e", "f", "g"));
}

TEST(RingBuffer, StoresCopies) {
  RingBuffer r(2);
  std::string line = "abc";
  r.Append(line);
  line[0] = 'x';
  auto snap = r.Snapshot();
  snap[0] = "changed";
  EXPECT_THAT(r.Snapshot(), ElementsAre("abc"));
}

TEST(RingBuffer, LoggerStripsOneLineFeed) {
  auto d = NewWithEnv(std::nullopt, 4, std::nullopt, base::Env::Of({}));
  d.logger.Info("a");
  d.logger.Info("b\n");  // the JSON escapes it, so the ring line is still one line
  auto snap = d.ring->Snapshot();
  ASSERT_EQ(snap.size(), 2u);
  for (const auto& s : snap) {
    EXPECT_EQ(s.find('\n'), std::string::npos);
    EXPECT_EQ(s.back(), '}');
  }
}

TEST(DashboardLogger, ConcurrentWritersProduceWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  base::File sink = base::File::Buffer();
  auto d = NewWithEnv(sink, kThreads * kPerThread, std::nullopt, base::Env::Of({}));
  std::vector<std::thread> threads;
  const std::string filler(200, 'x');
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      Logger l = d.logger.With({{"thread", t}});
      for (int i = 0; i < kPerThread; i++) l.Info("tui.test", {{"i", i}, {"filler", filler}});
    });
  }
  for (auto& th : threads) th.join();

  std::set<std::pair<int, int>> seen;
  std::string all = sink.Contents();
  size_t start = 0;
  int count = 0;
  while (start < all.size()) {
    size_t nl = all.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    auto j = nlohmann::json::parse(all.substr(start, nl - start));  // throws on a torn line
    seen.insert({j["thread"].get<int>(), j["i"].get<int>()});
    EXPECT_EQ(j["filler"], filler);
    start = nl + 1;
    count++;
  }
  EXPECT_EQ(count, kThreads * kPerThread);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
  // The ring saw the same lines in the same order.
  auto snap = d.ring->Snapshot();
  ASSERT_EQ(snap.size(), static_cast<size_t>(count));
  std::string joined;
  for (const auto& s : snap) joined += s + "\n";
  EXPECT_EQ(joined, all);
}

}  // namespace
}  // namespace brinwex::logging
