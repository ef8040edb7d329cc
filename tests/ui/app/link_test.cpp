// The link's transitions as a table: a row for every (phase, event) pair,
// where "ignored" (no step, the same phase) is an outcome written like any
// other, then rows for the cases within a pair (a refusal, a stale number,
// another connection). A phase is reached by the events that lead to it
// from a fresh link, as the dashboard would live them; the event of a row
// is built against the link it meets, so that "the awaited handshake" or
// "the probe out" is the one the link really numbered.
#include "ui/app/link.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace brinwex::app {
namespace {

using namespace std::chrono_literals;
using namespace link;
using P = LinkPhase;

const link::Time t0{};

// How the dashboard gets to each phase: with or without a dispatcher, and
// the events on the way. Connection 1 is accepted at frame 10.
struct Reach {
  bool dispatcher = true;
  std::vector<LinkEvent> events;
};
const std::map<LinkPhase, Reach>& reaches() {
  static const auto* r = new std::map<LinkPhase, Reach>{
      {P::Idle, {}},
      {P::Connecting, {true, {Start{}}}},
      {P::Waiting, {true, {Start{}, Failed{1}}}},
      {P::Down, {false, {Start{}, Failed{1}}}},
      {P::Restarting, {true, {Start{}, Failed{1}, RestartAsked{}}}},
      {P::Up, {true, {Start{}, Connected{1}, Answered{1, 1, "brinwexd", 1, 10}, Heard{t0}}}},
      {P::Probing, {true, {Start{}, Connected{1}, Answered{1, 1, "brinwexd", 1, 10}, Heard{t0}, RequestFailed{true}}}},
  };
  return *r;
}

Link reached(LinkPhase phase, const std::vector<LinkEvent>& more = {}) {
  const Reach& r = reaches().at(phase);
  Link l(r.dispatcher);
  for (const auto& e : r.events) (void)l.On(e);
  for (const auto& e : more) (void)l.On(e);
  return l;
}

// The step a row expects, without the phase change (the table derives it
// from the phases before and after).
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
LinkStep probe() {
  LinkStep s;
  s.probe = true;
  return s;
}
LinkStep restart() {
  LinkStep s;
  s.restart = true;
  return s;
}
template <class F>
LinkStep with(LinkStep s, F f) {
  f(s);
  return s;
}

// The event of a row, built against the link it meets.
using Make = std::function<LinkEvent(const Link&)>;
Make is(LinkEvent e) {
  return [e](const Link&) { return e; };
}
// The awaited handshake's answer: accepted on connection 1 at frame 20.
Make accepted() {
  return [](const Link& l) { return Answered{l.Handshake(), 1, "brinwexd", 1, 20}; };
}
Make answeredWith(std::int64_t protocol, std::string daemon) {
  return [=](const Link& l) { return Answered{l.Handshake(), protocol, daemon, 1, 20}; };
}
// The awaited handshake failed on connection 1.
Make handshakeFailed() {
  return [](const Link& l) { return Failed{l.Handshake(), 1}; };
}
Make retryDue() {
  return [](const Link& l) { return RetryDue{l.RetryChain()}; };
}
// The probe out went unanswered on connection 1, nothing heard.
Make probeDone(bool answered = false, bool heard = false, std::uint64_t connection = 1) {
  return [=](const Link& l) { return ProbeDone{l.Probe(), answered, heard, connection}; };
}
Make quietDue(link::Time at) {
  return [at](const Link& l) { return QuietDue{l.QuietChain(), at}; };
}

struct Outcome {
  LinkStep step;
  LinkPhase after;
};
struct Row {
  std::string name;
  LinkPhase phase;
  // Events after those that reach the phase.
  std::vector<LinkEvent> more;
  Make event;
  // Absent: ignored, no step and the phase stays.
  std::optional<Outcome> outcome;
};
const std::optional<Outcome> ignored = std::nullopt;
std::optional<Outcome> to(LinkPhase after, LinkStep step = {}) { return Outcome{std::move(step), after}; }

const std::vector<Row>& rows() {
  static const auto* r = new std::vector<Row>{
      // ---- Start.
      {"start handshakes", P::Idle, {}, is(Start{}), to(P::Connecting, handshake())},
      {"", P::Connecting, {}, is(Start{}), ignored},
      {"", P::Waiting, {}, is(Start{}), ignored},
      {"", P::Down, {}, is(Start{}), ignored},
      {"", P::Restarting, {}, is(Start{}), ignored},
      {"", P::Up, {}, is(Start{}), ignored},
      {"", P::Probing, {}, is(Start{}), ignored},

      // ---- The awaited handshake's answer.
      {"no handshake is out before the start", P::Idle, {}, accepted(), ignored},
      {"accepted", P::Connecting, {}, accepted(), to(P::Up, up())},
      {"a handshake that failed is not awaited", P::Waiting, {}, accepted(), ignored},
      {"", P::Down, {}, accepted(), ignored},
      {"the restart's accepted handshake ends it", P::Restarting, {}, accepted(),
       to(P::Up, with(up(), [](LinkStep& s) { s.restartEnded = true; }))},
      {"an accepted handshake's second answer", P::Up, {}, accepted(), ignored},
      {"", P::Probing, {}, accepted(), ignored},
      // Within the pair.
      {"a refusal waits at least a second", P::Connecting, {}, answeredWith(2, "brinwexd"),
       to(P::Waiting, refused(1000ms))},
      {"protocol 1 with no service name is a refusal", P::Connecting, {}, answeredWith(1, ""),
       to(P::Waiting, refused(1000ms))},
      {"accepted on a connection that a later one replaced: one more handshake", P::Connecting, {Connected{1},
       Connected{2}}, accepted(), to(P::Connecting, handshake())},
      {"the answer to the handshake before the restart changes nothing", P::Restarting, {},
       is(Answered{1, 1, "brinwexd", 1, 20}), ignored},
      {"an answer to an earlier handshake changes nothing", P::Connecting, {Failed{1}, RetryDue{2}},
       is(Answered{1, 1, "brinwexd", 1, 20}), ignored},
      {"the same refusal after x raises no banner", P::Connecting,
       {Answered{1, 2, "brinwexd"}, RefusalDismissed{}, RetryDue{2}}, answeredWith(2, "brinwexd"),
       to(P::Waiting, refused(1000ms, LinkBanner::ClearLost))},
      {"another refusal after x raises it", P::Connecting,
       {Answered{1, 2, "brinwexd"}, RefusalDismissed{}, RetryDue{2}}, answeredWith(3, "brinwexd"),
       to(P::Waiting, refused(1000ms))},
      {"after a failure the same refusal still raises none", P::Connecting,
       {Answered{1, 2, "brinwexd"}, RefusalDismissed{}, RetryDue{2}, Failed{2}, RetryDue{4}},
       answeredWith(2, "brinwexd"), to(P::Waiting, refused(2000ms, LinkBanner::ClearLost))},
      {"after an accepted handshake the refusal raises it again", P::Connecting,
       {Answered{1, 2, "brinwexd"}, RefusalDismissed{}, RetryDue{2}, Answered{2, 1, "brinwexd", 1, 5}, Lost{1},
        RetryDue{4}},
       answeredWith(2, "brinwexd"), to(P::Waiting, refused(1000ms))},

      // ---- The awaited handshake's failure.
      {"", P::Idle, {}, handshakeFailed(), ignored},
      {"a failure retries in 0.5 s", P::Connecting, {}, handshakeFailed(), to(P::Waiting, failed(500ms))},
      {"", P::Waiting, {}, handshakeFailed(), ignored},
      {"", P::Down, {}, handshakeFailed(), ignored},
      {"the restart's failed handshake ends it and arms the retry", P::Restarting, {}, handshakeFailed(),
       to(P::Waiting, with(failed(1000ms), [](LinkStep& s) { s.restartEnded = true; }))},
      {"", P::Up, {}, handshakeFailed(), ignored},
      {"", P::Probing, {}, handshakeFailed(), ignored},
      // Within the pair.
      {"a later failure waits longer", P::Connecting, {Failed{1}, RetryDue{2}}, handshakeFailed(),
       to(P::Waiting, failed(1000ms))},
      {"a connection noticed while the handshake was out gets one more", P::Connecting, {Connected{1}, Lost{1}},
       is(Failed{1, 0}), to(P::Connecting, with(failed(std::nullopt), [](LinkStep& s) { s.handshake = true; }))},
      {"the failure of the handshake before the restart changes nothing", P::Restarting, {}, is(Failed{1, 1}),
       ignored},

      // ---- The retry timer.
      {"", P::Idle, {}, retryDue(), ignored},
      {"", P::Connecting, {}, retryDue(), ignored},
      {"the armed retry handshakes", P::Waiting, {}, retryDue(), to(P::Connecting, handshake())},
      {"", P::Down, {}, retryDue(), ignored},
      {"a restart disarms the retry", P::Restarting, {}, retryDue(), ignored},
      {"no retry while accepted", P::Up, {}, retryDue(), ignored},
      {"", P::Probing, {}, retryDue(), ignored},
      {"a stale retry does nothing", P::Waiting, {}, is(RetryDue{1}), ignored},

      // ---- A connection is up.
      {"", P::Idle, {}, is(Connected{1}), ignored},
      {"a notice while the handshake is out waits for it", P::Connecting, {}, is(Connected{1}), ignored},
      {"a new connection while waiting handshakes at once", P::Waiting, {}, is(Connected{1}),
       to(P::Connecting, handshake())},
      {"", P::Down, {}, is(Connected{1}), to(P::Connecting, handshake())},
      {"the restart's own handshake asks", P::Restarting, {}, is(Connected{1}), ignored},
      {"a later connection ends the accepted one, noticed or not", P::Up, {}, is(Connected{2}),
       to(P::Connecting, with(handshake(), [](LinkStep& s) { s.down = true; }))},
      {"", P::Probing, {}, is(Connected{2}), to(P::Connecting, with(handshake(), [](LinkStep& s) { s.down = true; }))},
      {"an old connection's notice changes nothing", P::Up, {}, is(Connected{1}), ignored},

      // ---- A connection has ended.
      {"", P::Idle, {}, is(Lost{1}), ignored},
      {"the handshake out fails on its own", P::Connecting, {}, is(Lost{1}), ignored},
      {"", P::Waiting, {}, is(Lost{1}), ignored},
      {"", P::Down, {}, is(Lost{1}), ignored},
      {"", P::Restarting, {}, is(Lost{1}), ignored},
      {"the end of the accepted connection is a lost link", P::Up, {}, is(Lost{1}), to(P::Waiting, lost(500ms))},
      {"", P::Probing, {}, is(Lost{1}), to(P::Waiting, lost(500ms))},
      {"the end of another connection is not", P::Up, {}, is(Lost{7}), ignored},

      // ---- "r" on a refusal.
      {"", P::Idle, {}, is(HandshakeAsked{}), ignored},
      {"r while a handshake is out does nothing", P::Connecting, {}, is(HandshakeAsked{}), ignored},
      {"r asks again", P::Waiting, {}, is(HandshakeAsked{}), to(P::Connecting, handshake())},
      {"", P::Down, {}, is(HandshakeAsked{}), to(P::Connecting, handshake())},
      {"", P::Restarting, {}, is(HandshakeAsked{}), ignored},
      {"", P::Up, {}, is(HandshakeAsked{}), ignored},
      {"", P::Probing, {}, is(HandshakeAsked{}), ignored},

      // ---- "r" on a lost link.
      {"", P::Idle, {}, is(RestartAsked{}), ignored},
      {"the restart supersedes the handshake out", P::Connecting, {}, is(RestartAsked{}),
       to(P::Restarting, with(restart(), [](LinkStep& s) { s.cancelHandshake = true; }))},
      {"r on a lost link restarts", P::Waiting, {}, is(RestartAsked{}), to(P::Restarting, restart())},
      {"", P::Down, {}, is(RestartAsked{}), to(P::Restarting, restart())},
      {"one restart at a time", P::Restarting, {}, is(RestartAsked{}), ignored},
      {"a restart asked while up takes the link down", P::Up, {}, is(RestartAsked{}),
       to(P::Restarting, with(restart(), [](LinkStep& s) { s.down = true; }))},
      {"", P::Probing, {}, is(RestartAsked{}), to(P::Restarting, with(restart(), [](LinkStep& s) { s.down = true; }))},

      // ---- "x" on a refusal: remembered, nothing else.
      {"", P::Idle, {}, is(RefusalDismissed{}), ignored},
      {"", P::Connecting, {}, is(RefusalDismissed{}), ignored},
      {"", P::Waiting, {}, is(RefusalDismissed{}), ignored},
      {"", P::Down, {}, is(RefusalDismissed{}), ignored},
      {"", P::Restarting, {}, is(RefusalDismissed{}), ignored},
      {"", P::Up, {}, is(RefusalDismissed{}), ignored},
      {"", P::Probing, {}, is(RefusalDismissed{}), ignored},

      // ---- A request past its deadline.
      {"", P::Idle, {}, is(RequestFailed{true}), ignored},
      {"", P::Connecting, {}, is(RequestFailed{true}), ignored},
      {"no probe while the link is down", P::Waiting, {}, is(RequestFailed{true}), ignored},
      {"", P::Down, {}, is(RequestFailed{true}), ignored},
      {"", P::Restarting, {}, is(RequestFailed{true}), ignored},
      {"a request past its deadline sends one probe", P::Up, {}, is(RequestFailed{true}), to(P::Probing, probe())},
      {"a second one while the probe is out sends none", P::Probing, {}, is(RequestFailed{true}), ignored},
      {"a request the service refused sends none", P::Up, {}, is(RequestFailed{false}), ignored},

      // ---- The probe came back.
      {"", P::Idle, {}, probeDone(), ignored},
      {"", P::Connecting, {}, probeDone(), ignored},
      {"", P::Waiting, {}, probeDone(), ignored},
      {"", P::Down, {}, probeDone(), ignored},
      {"", P::Restarting, {}, probeDone(), ignored},
      {"no probe is out", P::Up, {}, probeDone(), ignored},
      {"a probe that heard nothing on the accepted connection loses it", P::Probing, {}, probeDone(),
       to(P::Waiting, lost(500ms))},
      {"an answered probe keeps the link", P::Probing, {}, probeDone(true), to(P::Up)},
      {"anything else heard while it waited keeps the link", P::Probing, {}, probeDone(false, true), to(P::Up)},
      {"an unanswered probe without a connection loses it", P::Probing, {}, probeDone(false, false, 0),
       to(P::Waiting, lost(500ms))},
      {"an unanswered probe on another connection is the dispatcher's to tell", P::Probing, {},
       probeDone(false, false, 2), to(P::Up)},
      {"a probe that is not the one out changes nothing", P::Probing, {}, is(ProbeDone{7, false, false, 1}), ignored},

      // ---- A frame heard: remembered, nothing else.
      {"", P::Idle, {}, is(Heard{t0}), ignored},
      {"", P::Connecting, {}, is(Heard{t0}), ignored},
      {"", P::Waiting, {}, is(Heard{t0}), ignored},
      {"", P::Down, {}, is(Heard{t0}), ignored},
      {"", P::Restarting, {}, is(Heard{t0}), ignored},
      {"", P::Up, {}, is(Heard{t0}), ignored},
      {"", P::Probing, {}, is(Heard{t0}), ignored},

      // ---- The quiet timer.
      {"", P::Idle, {}, quietDue(t0 + 15s), ignored},
      {"", P::Connecting, {}, quietDue(t0 + 15s), ignored},
      {"no quiet timer while the link is down", P::Waiting, {}, quietDue(t0 + 15s), ignored},
      {"", P::Down, {}, quietDue(t0 + 15s), ignored},
      {"", P::Restarting, {}, quietDue(t0 + 15s), ignored},
      {"quiet for 15 s: one probe, and the timer again", P::Up, {}, quietDue(t0 + 15s),
       to(P::Probing, with(probe(), [](LinkStep& s) { s.quietIn = 15s; }))},
      {"quiet again with the probe still out: no second probe", P::Probing, {}, quietDue(t0 + 30s),
       to(P::Probing, with(LinkStep{}, [](LinkStep& s) { s.quietIn = 15s; }))},
      {"heard 5 s ago: the timer waits for the rest", P::Up, {Heard{t0 + 10s}}, quietDue(t0 + 15s),
       to(P::Up, with(LinkStep{}, [](LinkStep& s) { s.quietIn = 10s; }))},
      {"a stale quiet timer does nothing", P::Up, {}, is(QuietDue{7, t0 + 60s}), ignored},
  };
  return *r;
}

TEST(Link, Transitions) {
  for (const auto& row : rows()) {
    const std::string name = std::string(PhaseName(row.phase)) + ": " + row.name;
    SCOPED_TRACE(name);
    Link l = reached(row.phase, row.more);
    const LinkPhase before = l.Phase();
    const LinkEvent event = row.event(l);
    LinkStep want;
    LinkPhase after = before;
    if (row.outcome) {
      want = row.outcome->step;
      after = row.outcome->after;
    }
    if (after != before) want.moved = std::pair{before, after};
    EXPECT_EQ(l.On(event), want);
    EXPECT_EQ(PhaseName(l.Phase()), PhaseName(after));
  }
}

TEST(Link, EveryPhaseMeetsEveryEventInTheTable) {
  std::set<std::pair<LinkPhase, std::size_t>> seen;
  for (const auto& row : rows()) {
    // The rows start where their phase is reached, with nothing more.
    if (!row.more.empty()) continue;
    const Link l = reached(row.phase);
    ASSERT_EQ(l.Phase(), row.phase) << "the way to " << PhaseName(row.phase) << " leads elsewhere";
    seen.insert({row.phase, row.event(l).index()});
  }
  for (const LinkPhase p : kLinkPhases) {
    for (std::size_t e = 0; e < std::variant_size_v<LinkEvent>; ++e) {
      EXPECT_TRUE(seen.count({p, e})) << PhaseName(p) << " meets event #" << e << " in no row";
    }
  }
}

TEST(Link, EventsArePlacedByTheirConnectionAndFrame) {
  struct Case {
    std::uint64_t connection, frame;
    EventPlace place;
  };
  // Not accepted: what comes waits, but for a connection that is gone.
  Link l = reached(P::Connecting, {Connected{1}, Connected{2}});
  for (const auto& c : std::vector<Case>{{2, 5, EventPlace::Hold}, {1, 5, EventPlace::Drop}, {3, 1, EventPlace::Hold}}) {
    EXPECT_EQ(l.Place(c.connection, c.frame), c.place) << c.connection << "/" << c.frame;
  }
  // Accepted on 1 at frame 10.
  l = reached(P::Up);
  for (const auto& c : std::vector<Case>{{1, 9, EventPlace::TakeUnlessSuperseded},
                                         {1, 11, EventPlace::Take},
                                         {0, 11, EventPlace::Drop},
                                         {2, 11, EventPlace::Hold}}) {
    EXPECT_EQ(l.Place(c.connection, c.frame), c.place) << c.connection << "/" << c.frame;
  }
  (void)l.On(Lost{1});
  EXPECT_EQ(l.Place(1, 11), EventPlace::Hold) << "until a later connection is noticed";
  (void)l.On(Connected{2});
  EXPECT_EQ(l.Place(1, 11), EventPlace::Drop);
}

TEST(Link, WithoutADispatcherNothingIsRetried) {
  Link l(false);
  (void)l.On(Start{});
  LinkStep want = failed(std::nullopt);
  want.moved = std::pair{P::Connecting, P::Down};
  EXPECT_EQ(l.On(Failed{1}), want);
}

TEST(Link, EachTryWaitsLongerForItsAnswerAndLongerBeforeTheNext) {
  Link l;
  (void)l.On(Start{});
  std::vector<std::chrono::milliseconds> deadlines{l.HandshakeDeadline()};
  std::vector<std::chrono::milliseconds> pauses;
  for (int i = 0; i < 6; ++i) {
    const LinkStep s = l.On(Failed{l.Handshake()});
    ASSERT_TRUE(s.retryIn);
    pauses.push_back(*s.retryIn);
    ASSERT_TRUE(l.On(RetryDue{l.RetryChain()}).handshake);
    deadlines.push_back(l.HandshakeDeadline());
  }
  EXPECT_EQ(deadlines, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 16s, 16s, 16s}));
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{500ms, 1s, 2s, 4s, 4s, 4s}));
  (void)l.On(Answered{l.Handshake(), 1, "brinwexd", 1, 1});
  EXPECT_EQ(l.HandshakeDeadline(), 2s);
}

// Start, a failed handshake, its retry, "r", a failed restart and the
// retry timer: whatever order the outcomes come in, one handshake is
// awaited at a time, each failure is counted once, and the link comes up
// once.
TEST(Link, OneHandshakeIsAwaitedAtATimeAndEachOutcomeCountsOnce) {
  Link l;
  (void)l.On(Start{});
  (void)l.On(Failed{1});
  ASSERT_TRUE(l.On(RetryDue{l.RetryChain()}).handshake);  // handshake 2
  const LinkStep r = l.On(RestartAsked{});  // the restart's handshake: 3
  EXPECT_TRUE(r.restart);
  EXPECT_TRUE(r.cancelHandshake);
  // The superseded handshake's outcome, whenever it comes, changes nothing.
  EXPECT_EQ(l.On(Failed{2}), LinkStep{});
  EXPECT_EQ(l.Tries(), 1);
  const LinkStep restartFailed = l.On(Failed{3});
  EXPECT_TRUE(restartFailed.restartEnded);
  EXPECT_EQ(l.Tries(), 2);
  ASSERT_TRUE(restartFailed.retryIn);
  ASSERT_TRUE(l.On(RetryDue{l.RetryChain()}).handshake);  // handshake 4
  EXPECT_EQ(l.On(Answered{2, 1, "brinwexd", 1, 3}), LinkStep{}) << "a late answer to handshake 2";
  EXPECT_EQ(l.On(Answered{3, 1, "brinwexd", 1, 4}), LinkStep{}) << "a second answer to the restart's";
  EXPECT_EQ(l.Phase(), P::Connecting);
  const LinkStep accepted = l.On(Answered{4, 1, "brinwexd", 1, 5});
  EXPECT_TRUE(accepted.up);
  EXPECT_EQ(l.On(Answered{4, 1, "brinwexd", 1, 6}), LinkStep{}) << "its answer, again";
  EXPECT_EQ(l.Handshake(), 4u);
}

// A probe sent on a connection that then ends is over with it: on the next
// accepted connection a request past its deadline sends a probe at once,
// and the old one's late outcome changes nothing.
TEST(Link, AProbeEndsWithItsConnection) {
  Link l = reached(P::Probing);
  const std::uint64_t old = l.Probe();
  (void)l.On(Lost{1});
  (void)l.On(Connected{2});
  (void)l.On(Answered{l.Handshake(), 1, "brinwexd", 2, 3});
  ASSERT_EQ(l.Phase(), P::Up);
  EXPECT_TRUE(l.On(RequestFailed{true}).probe);
  EXPECT_NE(l.Probe(), old);
  EXPECT_EQ(l.On(ProbeDone{old, false, false, 1}), LinkStep{});
  EXPECT_EQ(l.Phase(), P::Probing);
}

}  // namespace
}  // namespace brinwex::app
