// The dashboard's link to brinwexd as one value: its phase (connecting,
// waiting to retry, restarting, up, probing …), the handshake and the probe
// out (each numbered, so that the outcome of one that is no longer current
// changes nothing), the connection and frame a handshake was accepted on,
// the retries and their back-off, and the last refusal. Link::On takes one
// event (a handshake's outcome, a dispatcher notice, a timer, a key, a
// request's failure) and returns what the root model must do about it (a
// LinkStep); the phase changes in one place (enter), which records the
// change in the step for the model to log. It does no I/O and reads no
// clock (times come with the events), so every (phase, event) pair is
// tested as a table. The root model owns one, on its loop thread, and
// carries the steps out. Nothing here fails.
//
// At most one handshake is out: a restart asked for while one is out
// supersedes it. The link is lost only when the dispatcher says the
// accepted connection ended, when a handshake fails, or when a probe finds
// the service silent: a request past its deadline, or kQuietAfter without a
// frame from the service, sends one "ping", which waits at least as long as
// a data request, and the link is lost only when nothing at all came on the
// accepted connection for the whole of that wait. A request's own failure
// changes nothing here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace brinwex::app {

namespace link {

using Time = std::chrono::steady_clock::time_point;

// The dashboard starts: the first handshake.
struct Start {};
// Handshake n came back with an answer: the service's protocol and name,
// and the connection and frame its reply arrived as (0 when the
// dispatcher does not number them).
struct Answered {
  std::uint64_t Handshake = 0;
  std::int64_t Protocol = 0;
  std::string Daemon;
  std::uint64_t Connection = 0;
  std::uint64_t Frame = 0;
};
// Handshake n failed (no answer in time, no connection, no dispatcher);
// Connection: the one it was sent on, 0 for none.
struct Failed {
  std::uint64_t Handshake = 0;
  std::uint64_t Connection = 0;
};
// The retry timer armed with Chain has fired.
struct RetryDue {
  std::uint64_t Chain = 0;
};
// The dispatcher's n-th connection is up / has ended.
struct Connected {
  std::uint64_t Connection = 0;
};
struct Lost {
  std::uint64_t Connection = 0;
};
// "r" on the banner of a refused handshake: ask again.
struct HandshakeAsked {};
// "r" on the banner of a lost link: restart the service.
struct RestartAsked {};
// "x" on the banner of a refused handshake.
struct RefusalDismissed {};
// A request to the service failed; TimedOut: its deadline passed.
struct RequestFailed {
  bool TimedOut = false;
};
// Probe n came back. Answered: the service answered the ping (its own
// error is an answer too); Heard: the ping went unanswered, but something
// else (a reply, late or not, an event) came on the probed connection
// while it waited. Connection: the one it was sent on, 0 for none.
struct ProbeDone {
  std::uint64_t Probe = 0;
  bool Answered = false;
  bool Heard = false;
  std::uint64_t Connection = 0;
};
// A frame came from the service on the accepted connection (an event, a
// reply).
struct Heard {
  Time At;
};
// The quiet timer armed with Chain has fired.
struct QuietDue {
  std::uint64_t Chain = 0;
  Time At;
};

}  // namespace link

using LinkEvent =
    std::variant<link::Start, link::Answered, link::Failed, link::RetryDue, link::Connected, link::Lost,
                 link::HandshakeAsked, link::RestartAsked, link::RefusalDismissed, link::RequestFailed,
                 link::ProbeDone, link::Heard, link::QuietDue>;

enum class LinkPhase {
  // Before the dashboard starts.
  Idle,
  // A handshake is out (Link::Handshake()).
  Connecting,
  // No handshake accepted; the retry timer is armed (Link::RetryChain()).
  Waiting,
  // No handshake accepted and nothing armed: without a dispatcher, only a
  // key starts one.
  Down,
  // The service is being restarted; the restart ends with a handshake
  // (Link::Handshake()).
  Restarting,
  // A handshake is accepted on Link::AcceptedOn().
  Up,
  // Accepted, and a probe is out (Link::Probe()).
  Probing,
};
inline constexpr LinkPhase kLinkPhases[] = {LinkPhase::Idle,       LinkPhase::Connecting, LinkPhase::Waiting,
                                            LinkPhase::Down,       LinkPhase::Restarting, LinkPhase::Up,
                                            LinkPhase::Probing};

// "idle", "connecting", "waiting", "down", "restarting", "up", "probing".
std::string_view PhaseName(LinkPhase phase);

// What the banner does after a step.
enum class LinkBanner {
  Keep,
  // The link is gone: "ErrDaemonUnreachable" through the catalogue.
  Lost,
  // A handshake was refused: the fixed version-mismatch banner.
  Refused,
  // The service answers: a lost-link or refused-handshake banner goes.
  Clear,
  // The service answers, refusing as before a refusal the user dismissed:
  // a lost-link banner goes, and no other comes.
  ClearLost,
};

// Where an event that arrived on a connection at a frame goes (see
// Link::Place).
enum class EventPlace {
  // After the accepted handshake's reply, on its connection: applied.
  Take,
  // Before that reply, on its connection: applied unless the handshake's
  // result carries the same state.
  TakeUnlessSuperseded,
  // On a connection whose handshake is not accepted (yet): it waits.
  Hold,
  // Of a connection that is gone: dropped.
  Drop,
};

// What a step asks of the root model.
struct LinkStep {
  // Send handshake Link::Handshake(), waiting Link::HandshakeDeadline() for
  // its answer.
  bool handshake = false;
  // The handshake out is superseded: end it now (its outcome, if it still
  // comes, changes nothing).
  bool cancelHandshake = false;
  // Arm the retry timer for this long, with Link::RetryChain().
  std::optional<std::chrono::milliseconds> retryIn;
  // Restart the service, then handshake (as handshake Link::Handshake()).
  bool restart = false;
  // A restart has come back (it counted as a request in flight).
  bool restartEnded = false;
  // Send probe Link::Probe(): one "ping" (deadline Link::kProbeDeadline).
  bool probe = false;
  // Arm the quiet timer for this long, with Link::QuietChain().
  std::optional<std::chrono::milliseconds> quietIn;
  // A handshake was accepted: the data is requested and events are taken.
  bool up = false;
  // The link is not up any more, or a handshake failed: the Dashboard's
  // status line says so.
  bool down = false;
  LinkBanner banner = LinkBanner::Keep;
  // Log the handshake's failure or refusal.
  bool logFailure = false;
  bool logRefusal = false;
  // The phase changed: from, to (logged by the model).
  std::optional<std::pair<LinkPhase, LinkPhase>> moved;
  bool operator==(const LinkStep&) const = default;
};

class Link {
 public:
  // Without a dispatcher nothing is retried.
  explicit Link(bool hasDispatcher = true) : hasDispatcher_(hasDispatcher) {}

  LinkStep On(const LinkEvent& event);

  LinkPhase Phase() const { return phase_; }
  // A handshake is accepted on the dispatcher's current connection.
  bool Accepted() const { return phase_ == LinkPhase::Up || phase_ == LinkPhase::Probing; }
  // The connection the accepted handshake's reply came on.
  std::uint64_t AcceptedOn() const { return acceptedOn_; }
  // The highest connection the dispatcher has said is up.
  std::uint64_t LatestConnection() const { return latestConnection_; }
  // Where an event that arrived on connection at frame goes: an event of
  // the accepted connection is taken (one from before its handshake's
  // reply only where the result does not carry the same state); one of a
  // connection not accepted yet waits; one of a connection that is gone is
  // dropped.
  EventPlace Place(std::uint64_t connection, std::uint64_t frame) const;
  // The number of the last handshake sent (the one out while connecting or
  // restarting), and of the last probe.
  std::uint64_t Handshake() const { return handshake_; }
  std::uint64_t Probe() const { return probe_; }
  std::uint64_t RetryChain() const { return retryChain_; }
  std::uint64_t QuietChain() const { return quietChain_; }
  // Handshakes not accepted since the last accepted one.
  int Tries() const { return tries_; }
  // How long the next handshake waits for its answer: kDeadlineFirst,
  // doubling with each try up to kDeadlineMax, so that a slow or paused
  // service is given room.
  std::chrono::milliseconds HandshakeDeadline() const;

  // The timings.
  static constexpr std::chrono::milliseconds kDeadlineFirst{2000};
  static constexpr std::chrono::milliseconds kDeadlineMax{16000};
  // The pause before the next try grows from kRetryFirst to kRetryMax;
  // after a refusal it is never below kRefusedRetryMin.
  static constexpr std::chrono::milliseconds kRetryFirst{500};
  static constexpr std::chrono::milliseconds kRetryMax{4000};
  static constexpr std::chrono::milliseconds kRefusedRetryMin{1000};
  // Silence from an accepted service this long is asked about with a
  // probe, which has this long (no less than a data request's deadline) to
  // hear from the service.
  static constexpr std::chrono::milliseconds kQuietAfter{15000};
  static constexpr std::chrono::milliseconds kProbeDeadline{5000};

 private:
  LinkStep on(const link::Start&);
  LinkStep on(const link::Answered&);
  LinkStep on(const link::Failed&);
  LinkStep on(const link::RetryDue&);
  LinkStep on(const link::Connected&);
  LinkStep on(const link::Lost&);
  LinkStep on(const link::HandshakeAsked&);
  LinkStep on(const link::RestartAsked&);
  LinkStep on(const link::RefusalDismissed&);
  LinkStep on(const link::RequestFailed&);
  LinkStep on(const link::ProbeDone&);
  LinkStep on(const link::Heard&);
  LinkStep on(const link::QuietDue&);

  // The one place the phase changes: the step records it, and says when
  // the link came up or went down.
  void enter(LinkStep& step, LinkPhase to);
  // Whether handshake n is the one whose outcome is awaited.
  bool awaiting(std::uint64_t n) const;
  // A handshake (number n+1) goes out; an armed retry is superseded.
  void startHandshake(LinkStep& step);
  // The outcome of the awaited handshake (sent on connection, 0 for none)
  // came: a restart it ended is over; true when a connection noticed since
  // it was sent makes it moot, and another handshake went out.
  bool handshakeReturned(LinkStep& step, std::uint64_t connection);
  // Not accepted: the next try is armed (waiting), or nothing is without a
  // dispatcher (down).
  void armRetry(LinkStep& step, bool refused);
  void armQuiet(LinkStep& step, std::chrono::milliseconds in);
  void probe(LinkStep& step);
  // The link is gone: the banner says so and the handshakes start again.
  void lose(LinkStep& step);

  bool hasDispatcher_;
  LinkPhase phase_ = LinkPhase::Idle;
  std::uint64_t handshake_ = 0;
  std::uint64_t probe_ = 0;
  std::uint64_t acceptedOn_ = 0;
  std::uint64_t acceptedFrame_ = 0;
  // The highest connection notice seen, and what it was when the awaited
  // handshake was sent.
  std::uint64_t latestConnection_ = 0;
  std::uint64_t sentAt_ = 0;
  int tries_ = 0;
  std::uint64_t retryChain_ = 0;
  // The last refusal's answer, and whether the user dismissed its banner.
  std::optional<std::pair<std::int64_t, std::string>> refusal_;
  bool refusalDismissed_ = false;
  // The last frame heard, the quiet timer's chain.
  link::Time lastHeard_{};
  std::uint64_t quietChain_ = 0;
};

}  // namespace brinwex::app
