// The link's transitions as a table: a row per (state, event), the step it
// must give and the state it leaves. A state is reached by the events that
// lead to it from a fresh link, as the dashboard would live them.
#include "ui/app/link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brinwex::app {
namespace {

using namespace std::chrono_literals;
using namespace link;

struct Row {
  std::string name;
  std::vector<LinkEvent> before;
  LinkEvent event;
  LinkStep step;
  // The state after the event.
  bool accepted = false;
  bool handshakeOut = false;
  bool restarting = false;
};

LinkStep handshake() {
  LinkStep s;
  s.handshake = true;
  return s;
}
LinkStep failedFirst(std::optional<std::chrono::milliseconds> retry) {
  LinkStep s;
  s.banner = LinkBanner::Lost;
  s.down = true;
  s.logFailure = true;
  s.warn = true;
  s.retryIn = retry;
  return s;
}
LinkStep up() {
  LinkStep s;
  s.up = true;
  s.banner = LinkBanner::Clear;
  return s;
}
LinkStep lost(std::chrono::milliseconds retry) {
  LinkStep s;
  s.banner = LinkBanner::Lost;
  s.down = true;
  s.retryIn = retry;
  return s;
}
LinkStep refused(bool warn, std::chrono::milliseconds retry) {
  LinkStep s;
  s.banner = LinkBanner::Refused;
  s.logRefusal = true;
  s.warn = warn;
  s.retryIn = retry;
  return s;
}
LinkStep restart() {
  LinkStep s;
  s.restart = true;
  return s;
}

// The dashboard has started, connection 1 is up and its handshake was
// accepted.
const std::vector<LinkEvent> kUp{Start{}, Connected{1}, Answered{true, 1}};

std::vector<LinkEvent> upThen(std::vector<LinkEvent> more) {
  std::vector<LinkEvent> all = kUp;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

TEST(Link, Transitions) {
  const std::vector<Row> rows = {
      {"start handshakes", {}, Start{}, handshake(), false, true},
      {"a notice while the first handshake is out waits for it", {Start{}}, Connected{1}, {}, false, true},
      {"accepted", {Start{}, Connected{1}}, Answered{true, 1}, up(), true, false},
      {"accepted, and a later connection was noticed meanwhile: one more",
       {Start{}, Connected{1}, Connected{2}},
       Answered{true, 1},
       [] {
         auto s = up();
         s.handshake = true;
         return s;
       }(),
       true,
       true},
      {"the first failure warns and retries in 0.5 s", {Start{}}, Failed{}, failedFirst(500ms)},
      {"a later failure is a debug line and waits longer",
       {Start{}, Failed{}, RetryDue{1}},
       Failed{},
       [] {
         auto s = failedFirst(1000ms);
         s.warn = false;
         return s;
       }()},
      {"the first refusal warns and waits at least a second", {Start{}}, Answered{false}, refused(true, 1000ms)},
      {"a stale retry does nothing", {Start{}, Failed{}, HandshakeAsked{}}, RetryDue{1}, {}, false, true},
      {"the armed retry handshakes", {Start{}, Failed{}}, RetryDue{1}, handshake(), false, true},
      {"no retry while accepted", upThen({}), RetryDue{1}, {}, true},
      {"the end of the accepted connection is a lost link", upThen({}), Lost{1}, lost(500ms)},
      {"the end of another connection is not", upThen({}), Lost{7}, {}, true},
      {"a new connection after the accepted one handshakes", upThen({}), Connected{2}, handshake(), false, true},
      {"an old connection's notice changes nothing", upThen({}), Connected{1}, {}, true},
      {"a request past its deadline loses the link", upThen({}), RequestFailed{true}, lost(500ms)},
      {"a request the service refused does not", upThen({}), RequestFailed{false}, {}, true},
      {"r on a refusal asks again", {Start{}, Answered{false}}, HandshakeAsked{}, handshake(), false, true},
      {"r while a handshake is out does nothing", {Start{}}, HandshakeAsked{}, {}, false, true},
      {"r on a lost link restarts", {Start{}, Failed{}}, RestartAsked{}, restart(), false, false, true},
      {"one restart at a time", {Start{}, Failed{}, RestartAsked{}}, RestartAsked{}, {}, false, false, true},
      {"the restart's accepted handshake ends it",
       {Start{}, Failed{}, RestartAsked{}},
       Answered{true, 0, true},
       [] {
         auto s = up();
         s.restartEnded = true;
         return s;
       }(),
       true},
      {"a failed restart ends it and the retries go on",
       {Start{}, Failed{}, RestartAsked{}},
       RestartFailed{},
       [] {
         LinkStep s;
         s.restartEnded = true;
         return s;
       }(),
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Link l;
    for (const auto& e : row.before) (void)l.On(e);
    EXPECT_EQ(l.On(row.event), row.step);
    EXPECT_EQ(l.Accepted(), row.accepted);
    EXPECT_EQ(l.HandshakeOut(), row.handshakeOut);
    EXPECT_EQ(l.Restarting(), row.restarting);
  }
}

TEST(Link, WithoutADispatcherNothingIsRetried) {
  Link l(false);
  (void)l.On(Start{});
  EXPECT_EQ(l.On(Failed{}), failedFirst(std::nullopt));
}

TEST(Link, EachTryWaitsLongerForItsAnswerAndLongerBeforeTheNext) {
  Link l;
  (void)l.On(Start{});
  std::vector<std::chrono::milliseconds> deadlines{l.HandshakeDeadline()};
  std::vector<std::chrono::milliseconds> pauses;
  for (int i = 0; i < 6; ++i) {
    const LinkStep s = l.On(Failed{});
    ASSERT_TRUE(s.retryIn);
    pauses.push_back(*s.retryIn);
    ASSERT_TRUE(l.On(RetryDue{l.RetryChain()}).handshake);
    deadlines.push_back(l.HandshakeDeadline());
  }
  EXPECT_EQ(deadlines, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 16s, 16s, 16s}));
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{500ms, 1s, 2s, 4s, 4s, 4s}));
  (void)l.On(Answered{true});
  EXPECT_EQ(l.HandshakeDeadline(), 2s);
}

}  // namespace
}  // namespace brinwex::app
