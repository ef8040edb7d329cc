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
LinkStep failed(std::optional<std::chrono::milliseconds> retry) {
  LinkStep s;
  s.banner = LinkBanner::Lost;
  s.down = true;
  s.logFailure = true;
  s.retryIn = retry;
  return s;
}
LinkStep up() {
  LinkStep s;
  s.up = true;
  s.banner = LinkBanner::Clear;
  s.quietIn = Link::kQuietAfter;
  return s;
}
LinkStep lost(std::chrono::milliseconds retry) {
  LinkStep s;
  s.banner = LinkBanner::Lost;
  s.down = true;
  s.retryIn = retry;
  return s;
}
LinkStep refused(std::chrono::milliseconds retry, LinkBanner banner = LinkBanner::Refused) {
  LinkStep s;
  s.banner = banner;
  s.logRefusal = true;
  s.retryIn = retry;
  return s;
}
LinkStep ping() {
  LinkStep s;
  s.ping = true;
  return s;
}
template <class F>
LinkStep with(LinkStep s, F f) {
  f(s);
  return s;
}

const Answered kAccepted{1, "brinwexd", 1, 10};
const Answered kRefused{2, "brinwexd"};
const link::Time t0{};

// The dashboard has started, connection 1 is up and its handshake was
// accepted at frame 10, the service last heard at t0.
const std::vector<LinkEvent> kUp{Start{}, Connected{1}, kAccepted, Heard{t0}};

std::vector<LinkEvent> upThen(std::vector<LinkEvent> more) {
  std::vector<LinkEvent> all = kUp;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

TEST(Link, Transitions) {
  const std::vector<Row> rows = {
      // Handshakes.
      {"start handshakes", {}, Start{}, handshake(), false, true},
      {"a notice while the first handshake is out waits for it", {Start{}}, Connected{1}, {}, false, true},
      {"accepted", {Start{}, Connected{1}}, kAccepted, up(), true, false},
      {"accepted, and a later connection was noticed meanwhile: one more",
       {Start{}, Connected{1}, Connected{2}},
       kAccepted,
       with(up(), [](LinkStep& s) { s.handshake = true; }),
       true,
       true},
      {"protocol 1 with no service name is a refusal", {Start{}}, Answered{1, ""}, refused(1000ms)},
      {"a failure retries in 0.5 s", {Start{}}, Failed{}, failed(500ms)},
      {"a later failure waits longer", {Start{}, Failed{}, RetryDue{1}}, Failed{}, failed(1000ms)},
      {"a connection noticed while a handshake was out gets one more",
       {Start{}, Connected{1}, Lost{1}},
       Failed{0},
       with(failed(std::nullopt), [](LinkStep& s) { s.handshake = true; }),
       false,
       true},
      {"a failure without a connection and nothing new noticed does not handshake again at once",
       {Start{}, Connected{1}, Lost{1}, Failed{0}},
       Failed{0},
       failed(1000ms)},
      {"a refusal waits at least a second", {Start{}}, kRefused, refused(1000ms)},
      {"a stale retry does nothing", {Start{}, Failed{}, HandshakeAsked{}}, RetryDue{1}, {}, false, true},
      {"the armed retry handshakes", {Start{}, Failed{}}, RetryDue{1}, handshake(), false, true},
      {"no retry while accepted", upThen({}), RetryDue{1}, {}, true},
      // Connections.
      {"the end of the accepted connection is a lost link", upThen({}), Lost{1}, lost(500ms)},
      {"the end of another connection is not", upThen({}), Lost{7}, {}, true},
      {"a new connection after the accepted one handshakes", upThen({}), Connected{2}, handshake(), false, true},
      {"an old connection's notice changes nothing", upThen({}), Connected{1}, {}, true},
      // A slow request is no lost link: the service is asked.
      {"a request past its deadline sends one ping", upThen({}), RequestFailed{true}, ping(), true},
      {"a second one while the ping is out sends none", upThen({RequestFailed{true}}), RequestFailed{true}, {}, true},
      {"a request the service refused sends none", upThen({}), RequestFailed{false}, {}, true},
      {"no ping while the link is down", {Start{}, Failed{}}, RequestFailed{true}, {}, false},
      {"an answered ping keeps the link", upThen({RequestFailed{true}}), PingDone{true, 1}, {}, true},
      {"an unanswered ping loses it", upThen({RequestFailed{true}}), PingDone{false, 1}, lost(500ms)},
      {"an unanswered ping without a connection loses it", upThen({RequestFailed{true}}), PingDone{false, 0},
       lost(500ms)},
      {"an unanswered ping on another connection is the dispatcher's to tell", upThen({RequestFailed{true}}),
       PingDone{false, 2}, {}, true},
      // A quiet service is asked too, and only when it is quiet.
      {"quiet for 15 s: one ping, and the timer again",
       upThen({}),
       QuietDue{1, t0 + 15s},
       with(ping(), [](LinkStep& s) { s.quietIn = 15s; }),
       true},
      {"heard 5 s ago: the timer waits for the rest",
       upThen({Heard{t0 + 10s}}),
       QuietDue{1, t0 + 15s},
       with(LinkStep{}, [](LinkStep& s) { s.quietIn = 10s; }),
       true},
      {"quiet again with the ping still out: no second ping",
       upThen({QuietDue{1, t0 + 15s}}),
       QuietDue{2, t0 + 30s},
       with(LinkStep{}, [](LinkStep& s) { s.quietIn = 15s; }),
       true},
      {"a stale quiet timer does nothing", upThen({}), QuietDue{7, t0 + 60s}, {}, true},
      {"no quiet timer while the link is down", upThen({Lost{1}}), QuietDue{1, t0 + 60s}, {}, false},
      // Keys.
      {"r on a refusal asks again", {Start{}, kRefused}, HandshakeAsked{}, handshake(), false, true},
      {"r while a handshake is out does nothing", {Start{}}, HandshakeAsked{}, {}, false, true},
      {"r on a lost link restarts", {Start{}, Failed{}}, RestartAsked{}, with(LinkStep{}, [](LinkStep& s) {
         s.restart = true;
       }), false, false, true},
      {"one restart at a time", {Start{}, Failed{}, RestartAsked{}}, RestartAsked{}, {}, false, false, true},
      {"the restart's accepted handshake ends it",
       {Start{}, Failed{}, RestartAsked{}},
       Answered{1, "brinwexd", 0, 0, true},
       with(up(), [](LinkStep& s) { s.restartEnded = true; }),
       true},
      {"the restart's failed handshake ends it; the armed retry goes on",
       {Start{}, Failed{}, RestartAsked{}},
       Failed{0, true},
       with(failed(std::nullopt), [](LinkStep& s) { s.restartEnded = true; }),
       false},
      // A dismissed refusal stays dismissed while the answer is the same.
      {"the same refusal after x raises no banner", {Start{}, kRefused, RefusalDismissed{}, RetryDue{1}}, kRefused,
       refused(1000ms, LinkBanner::ClearLost)},
      {"another refusal after x raises it", {Start{}, kRefused, RefusalDismissed{}, RetryDue{1}},
       Answered{3, "brinwexd"}, refused(1000ms)},
      {"after a failure the same refusal still raises none",
       {Start{}, kRefused, RefusalDismissed{}, RetryDue{1}, Failed{}, RetryDue{2}},
       kRefused,
       refused(2000ms, LinkBanner::ClearLost)},
      {"after an accepted handshake the refusal raises it again",
       {Start{}, kRefused, RefusalDismissed{}, RetryDue{1}, kAccepted, Lost{1}, RetryDue{2}},
       kRefused,
       refused(1000ms)},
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

TEST(Link, OnlyEventsAfterTheAcceptedReplyOfItsConnectionBelongToTheLink) {
  Link l;
  EXPECT_FALSE(l.Takes(0, 0)) << "nothing before a handshake is accepted";
  for (const auto& e : kUp) (void)l.On(e);
  struct Case {
    std::uint64_t connection, frame;
    bool taken;
  };
  for (const auto& c : std::vector<Case>{{1, 9, false}, {1, 11, true}, {0, 11, false}, {2, 11, false}}) {
    EXPECT_EQ(l.Takes(c.connection, c.frame), c.taken) << c.connection << "/" << c.frame;
  }
  (void)l.On(Lost{1});
  EXPECT_FALSE(l.Takes(1, 11)) << "nothing once the link is lost";
}

TEST(Link, WithoutADispatcherNothingIsRetried) {
  Link l(false);
  (void)l.On(Start{});
  EXPECT_EQ(l.On(Failed{}), failed(std::nullopt));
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
  (void)l.On(kAccepted);
  EXPECT_EQ(l.HandshakeDeadline(), 2s);
}

}  // namespace
}  // namespace brinwex::app
