/*
 * Checks the wait RedialPace returns before each dial, driven by a sequence of failed dials and
 * ended connections. A table lists for each sequence the waits expected after every step. The
 * table covers doubling up to a ceiling, drops treated like failures, and the reset that only a
 * long-lived connection earns.
 */
#include "cli/dispatcher/redial_pace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brinwex::cli {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// What happens to the dispatcher, in order: a failed dial, or the end of a
// connection that had an accepted handshake for so long (or none).
struct Step {
  enum Kind { DialFailed, Ended } kind;
  std::optional<ms> acceptedFor;
};

TEST(RedialPace, TheWaitBeforeEachDial) {
  const Step fail{Step::DialFailed, std::nullopt};
  const Step drop{Step::Ended, std::nullopt};
  // One second of accepted handshake is under the 10s threshold, so this end backs off like a
  // plain drop.
  const Step acceptedThenDropped{Step::Ended, 1s};
  // Lasting the full 10s threshold gives a wait of 0 and restarts the back-off, so the next
  // failure waits 200ms again.
  const Step lasted{Step::Ended, 10s};
  struct Row {
    std::string name;
    std::vector<Step> steps;
    std::vector<ms> waits;
  };
  const std::vector<Row> rows = {
      {"dials that fail back off to the ceiling", {fail, fail, fail, fail, fail, fail, fail},
       {200ms, 400ms, 800ms, 1600ms, 3200ms, 5000ms, 5000ms}},
      {"connections dropped at once back off the same way", {drop, drop, drop, drop, drop, drop},
       {200ms, 400ms, 800ms, 1600ms, 3200ms, 5000ms}},
      {"an accepted handshake alone starts nothing again",
       {acceptedThenDropped, acceptedThenDropped, acceptedThenDropped, acceptedThenDropped, acceptedThenDropped,
        acceptedThenDropped, acceptedThenDropped},
       {200ms, 400ms, 800ms, 1600ms, 3200ms, 5000ms, 5000ms}},
      {"failed dials and drops share one back-off", {fail, drop, fail, acceptedThenDropped},
       {200ms, 400ms, 800ms, 1600ms}},
      {"the end of a lasting connection is redialled at once and starts again", {drop, drop, drop, lasted, fail, fail},
       {200ms, 400ms, 800ms, 0ms, 200ms, 400ms}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Start 200ms, ceiling 5000ms, lasting threshold 10s. The waits double 200, 400, 800, 1600,
    // 3200; the next doubling, 6400, is capped to 5000.
    RedialPace pace(200ms, 5000ms, 10s);
    EXPECT_EQ(pace.Next(), 0ms) << "the first dial goes at once";
    std::vector<ms> waits;
    for (const auto& s : row.steps) {
      if (s.kind == Step::DialFailed) {
        pace.DialFailed();
      } else {
        pace.Ended(s.acceptedFor);
      }
      // Next is read once after each step, giving the wait before the dial that follows it.
      waits.push_back(pace.Next());
    }
    EXPECT_EQ(waits, row.waits);
  }
}

}  // namespace
}  // namespace brinwex::cli
