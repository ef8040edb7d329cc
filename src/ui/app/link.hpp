// The dashboard's link to brinwexd as one value: which connection a
// handshake was accepted on (and at which of its frames), the handshake in
// flight, its retries and their back-off, the restart of the service, and
// whether the service still answers. Link::On takes one event (a
// handshake's answer, a dispatcher notice, a timer, a key, a request's
// failure) and returns what the root model must do about it (a LinkStep);
// it does no I/O and reads no clock (times come with the events), so every
// transition is tested as a table. The root model owns one, on its loop
// thread, and carries the steps out. Nothing here fails.
//
// The link is lost only when the dispatcher says the accepted connection
// ended, when a handshake fails, or when the service is silent: a request
// past its deadline, or kQuietAfter without a frame from the service, is
// followed by one "ping", and only a ping that goes unanswered loses the
// link. A request's own failure changes nothing here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace brinwex::app {

namespace link {

using Time = std::chrono::steady_clock::time_point;

// The dashboard starts: the first handshake.
struct Start {};
// A handshake came back with an answer: the service's protocol and name,
// and the connection and frame its reply arrived as (0 when the
// dispatcher does not number them). AfterRestart: the handshake that ends
// a restart.
struct Answered {
  std::int64_t Protocol = 0;
  std::string Daemon;
  std::uint64_t Connection = 0;
  std::uint64_t Frame = 0;
  bool AfterRestart = false;
};
// A handshake failed (no answer in time, no connection, no dispatcher);
// Connection: the one it was sent on, 0 for none.
struct Failed {
  std::uint64_t Connection = 0;
  bool AfterRestart = false;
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
// The ping came back: answered, or not (Connection: the one it was sent
// on, 0 for none).
struct PingDone {
  bool Answered = false;
  std::uint64_t Connection = 0;
};
// A frame came from the service (an event, a reply).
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
                 link::PingDone, link::Heard, link::QuietDue>;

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

// What a step asks of the root model.
struct LinkStep {
  // Send a handshake, waiting Link::HandshakeDeadline() for its answer.
  bool handshake = false;
  // Arm the retry timer for this long, with Link::RetryChain().
  std::optional<std::chrono::milliseconds> retryIn;
  // Restart the service, then handshake.
  bool restart = false;
  // A restart has come back (it counted as a request in flight).
  bool restartEnded = false;
  // Send one "ping" (deadline Link::kPingDeadline).
  bool ping = false;
  // Arm the quiet timer for this long, with Link::QuietChain().
  std::optional<std::chrono::milliseconds> quietIn;
  // A handshake was accepted: the data is requested and events are taken.
  bool up = false;
  // The link went down (the Dashboard's status line says so).
  bool down = false;
  LinkBanner banner = LinkBanner::Keep;
  // Log the handshake's failure or refusal.
  bool logFailure = false;
  bool logRefusal = false;
  bool operator==(const LinkStep&) const = default;
};

class Link {
 public:
  // Without a dispatcher nothing is retried.
  explicit Link(bool hasDispatcher = true) : hasDispatcher_(hasDispatcher) {}

  LinkStep On(const LinkEvent& event);

  // A handshake is accepted on the dispatcher's current connection.
  bool Accepted() const { return accepted_; }
  // The connection the accepted handshake's reply came on.
  std::uint64_t AcceptedOn() const { return acceptedOn_; }
  // Whether an event that arrived on connection at frame belongs to the
  // accepted link: not one from before its handshake's reply, nor one of
  // another connection.
  bool Takes(std::uint64_t connection, std::uint64_t frame) const {
    return accepted_ && connection == acceptedOn_ && frame >= acceptedFrame_;
  }
  bool HandshakeOut() const { return handshakeOut_; }
  bool Restarting() const { return restarting_; }
  bool PingOut() const { return pingOut_; }
  std::uint64_t RetryChain() const { return retryChain_; }
  std::uint64_t QuietChain() const { return quietChain_; }
  // Handshakes not accepted since the last accepted one.
  int Tries() const { return tries_; }
  // How long the next handshake waits for its answer: 2 s, doubling with
  // each try up to 16 s, so that a slow or paused service is given room.
  std::chrono::milliseconds HandshakeDeadline() const;

  // The timings.
  static constexpr std::chrono::milliseconds kDeadlineFirst{2000};
  static constexpr std::chrono::milliseconds kDeadlineMax{16000};
  // The pause before the next try grows from kRetryFirst to kRetryMax;
  // after a refusal it is never below kRefusedRetryMin.
  static constexpr std::chrono::milliseconds kRetryFirst{500};
  static constexpr std::chrono::milliseconds kRetryMax{4000};
  static constexpr std::chrono::milliseconds kRefusedRetryMin{1000};
  // Silence from an accepted service this long is asked about with a ping,
  // which has this long to be answered.
  static constexpr std::chrono::milliseconds kQuietAfter{15000};
  static constexpr std::chrono::milliseconds kPingDeadline{2000};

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
  LinkStep on(const link::PingDone&);
  LinkStep on(const link::Heard&);
  LinkStep on(const link::QuietDue&);

  // A handshake of step's goes out; an armed retry is superseded.
  void startHandshake(LinkStep& step);
  // A handshake came back: nothing of it runs any more; a connection
  // noticed since it was sent (on connection) gets one more.
  void handshakeReturned(LinkStep& step, bool afterRestart, std::uint64_t connection);
  // The next try of a handshake not accepted, unless one runs, is armed,
  // or a restart runs.
  void armRetry(LinkStep& step, bool refused);
  void armQuiet(LinkStep& step, std::chrono::milliseconds in);
  void ping(LinkStep& step);
  // The link is gone: the banner says so and the handshakes start again.
  void lose(LinkStep& step);

  bool hasDispatcher_;
  bool accepted_ = false;
  std::uint64_t acceptedOn_ = 0;
  std::uint64_t acceptedFrame_ = 0;
  // The highest connection notice seen, and what it was when the running
  // handshake was sent.
  std::uint64_t latestConnection_ = 0;
  std::uint64_t sentAt_ = 0;
  bool handshakeOut_ = false;
  bool restarting_ = false;
  int tries_ = 0;
  bool retryArmed_ = false;
  std::uint64_t retryChain_ = 0;
  // The last refusal's answer, and whether the user dismissed its banner.
  std::optional<std::pair<std::int64_t, std::string>> refusal_;
  bool refusalDismissed_ = false;
  // Liveness: the ping out, the last frame heard, the quiet timer's chain.
  bool pingOut_ = false;
  link::Time lastHeard_{};
  std::uint64_t quietChain_ = 0;
};

}  // namespace brinwex::app
