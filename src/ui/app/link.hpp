// The dashboard's link to brinwexd as one value: which connection a
// handshake was accepted on, the handshake in flight, its retries and their
// back-off, and the restart of the service. Link::On takes one event
// (a handshake's answer, a dispatcher notice, a timer, a key) and returns
// what the root model must do about it (a LinkStep); it does no I/O and
// reads no clock, so every transition is tested as a table. The root model
// owns one, on its loop thread, and carries the steps out. Nothing here
// fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

namespace brinwex::app {

namespace link {

// The dashboard starts: the first handshake.
struct Start {};
// A handshake came back with an answer. Accepted: its protocol is 1 and it
// names the service. Connection: the dispatcher's connection count when it
// was sent.
struct Answered {
  bool Accepted = false;
  std::uint64_t Connection = 0;
  bool AfterRestart = false;
};
// A handshake failed (no answer in time, no connection, no dispatcher).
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
// The restart failed before its handshake.
struct RestartFailed {};
// A request to the service failed; Gone: its error says the link is gone
// (its deadline passed, or the dispatcher had no connection).
struct RequestFailed {
  bool Gone = false;
};

}  // namespace link

using LinkEvent = std::variant<link::Start, link::Answered, link::Failed, link::RetryDue, link::Connected, link::Lost,
                               link::HandshakeAsked, link::RestartAsked, link::RestartFailed, link::RequestFailed>;

// What the banner does after a step.
enum class LinkBanner {
  Keep,
  // The link is gone: "ErrDaemonUnreachable" through the catalogue.
  Lost,
  // A handshake was refused: the fixed version-mismatch banner.
  Refused,
  // The service answers: a lost-link or refused-handshake banner goes.
  Clear,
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
  // A handshake was accepted: the data is requested and events are taken.
  bool up = false;
  // The link went down (the Dashboard's status line says so).
  bool down = false;
  LinkBanner banner = LinkBanner::Keep;
  // Log the failure or the refusal; the first of a run of tries at Warn.
  bool logFailure = false;
  bool logRefusal = false;
  bool warn = false;
  bool operator==(const LinkStep&) const = default;
};

class Link {
 public:
  // Without a dispatcher nothing is retried.
  explicit Link(bool hasDispatcher = true) : hasDispatcher_(hasDispatcher) {}

  LinkStep On(const LinkEvent& event);

  // A handshake is accepted on the dispatcher's current connection.
  bool Accepted() const { return accepted_; }
  // The connection count the accepted handshake was sent at.
  std::uint64_t AcceptedOn() const { return acceptedOn_; }
  bool HandshakeOut() const { return handshakeOut_; }
  bool Restarting() const { return restarting_; }
  bool RetryArmed() const { return retryArmed_; }
  std::uint64_t RetryChain() const { return retryChain_; }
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

 private:
  LinkStep on(const link::Start&);
  LinkStep on(const link::Answered&);
  LinkStep on(const link::Failed&);
  LinkStep on(const link::RetryDue&);
  LinkStep on(const link::Connected&);
  LinkStep on(const link::Lost&);
  LinkStep on(const link::HandshakeAsked&);
  LinkStep on(const link::RestartAsked&);
  LinkStep on(const link::RestartFailed&);
  LinkStep on(const link::RequestFailed&);

  // A handshake of step's goes out; an armed retry is superseded.
  void startHandshake(LinkStep& step);
  // A handshake came back (sent at connection sentAt): nothing of it runs
  // any more; a notice of a later connection asks for one more.
  void handshakeReturned(LinkStep& step, bool afterRestart);
  void handshakeAgain(LinkStep& step, std::uint64_t sentAt);
  // The next try of a handshake not accepted, unless one runs, is armed,
  // or a restart runs.
  void armRetry(LinkStep& step, bool refused);
  // The link is gone: the banner says so and the handshakes start again.
  void lose(LinkStep& step);

  bool hasDispatcher_;
  bool accepted_ = false;
  std::uint64_t acceptedOn_ = 0;
  // The highest connection notice seen.
  std::uint64_t latestConnection_ = 0;
  bool handshakeOut_ = false;
  bool restarting_ = false;
  int tries_ = 0;
  bool retryArmed_ = false;
  std::uint64_t retryChain_ = 0;
};

}  // namespace brinwex::app
