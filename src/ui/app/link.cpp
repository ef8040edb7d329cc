#include "ui/app/link.hpp"

#include <algorithm>

namespace brinwex::app {

std::string_view PhaseName(LinkPhase phase) {
  switch (phase) {
    case LinkPhase::Idle: return "idle";
    case LinkPhase::Connecting: return "connecting";
    case LinkPhase::Waiting: return "waiting";
    case LinkPhase::Down: return "down";
    case LinkPhase::Restarting: return "restarting";
    case LinkPhase::Up: return "up";
    case LinkPhase::Probing: return "probing";
  }
  return "?";
}

LinkStep Link::On(const LinkEvent& event) {
  return std::visit([this](const auto& e) { return on(e); }, event);
}

std::chrono::milliseconds Link::HandshakeDeadline() const {
  std::chrono::milliseconds d = kDeadlineFirst;
  for (int i = 0; i < tries_ && d < kDeadlineMax; ++i) d *= 2;
  return std::min(d, kDeadlineMax);
}

EventPlace Link::Place(std::uint64_t connection, std::uint64_t frame) const {
  if (Accepted()) {
    if (connection == acceptedOn_) return frame < acceptedFrame_ ? EventPlace::TakeUnlessSuperseded : EventPlace::Take;
    // A later connection whose notice has not come yet waits for its own
    // handshake.
    return connection > acceptedOn_ ? EventPlace::Hold : EventPlace::Drop;
  }
  return connection < latestConnection_ ? EventPlace::Drop : EventPlace::Hold;
}

void Link::enter(LinkStep& step, LinkPhase to) {
  if (to == phase_) return;
  const bool was = Accepted();
  step.moved = std::pair{phase_, to};
  phase_ = to;
  if (!was && Accepted()) step.up = true;
  if (was && !Accepted()) step.down = true;
}

bool Link::awaiting(std::uint64_t n) const {
  return (phase_ == LinkPhase::Connecting || phase_ == LinkPhase::Restarting) && n == handshake_;
}

void Link::startHandshake(LinkStep& step) {
  ++handshake_;
  ++retryChain_;
  sentAt_ = latestConnection_;
  step.handshake = true;
  enter(step, LinkPhase::Connecting);
}

bool Link::handshakeReturned(LinkStep& step, std::uint64_t connection) {
  if (phase_ == LinkPhase::Restarting) step.restartEnded = true;
  // The handshake went over the connection it names, or, without one, over
  // none newer than the link knew of when it was sent; a connection made
  // since then has no handshake yet.
  if (latestConnection_ <= std::max(connection, sentAt_)) return false;
  startHandshake(step);
  return true;
}

void Link::armRetry(LinkStep& step, bool refused) {
  if (!hasDispatcher_) {
    enter(step, LinkPhase::Down);
    return;
  }
  std::chrono::milliseconds wait = kRetryFirst;
  for (int i = 1; i < tries_ && wait < kRetryMax; ++i) wait *= 2;
  wait = std::min(wait, kRetryMax);
  if (refused) wait = std::max(wait, kRefusedRetryMin);
  ++retryChain_;
  step.retryIn = wait;
  enter(step, LinkPhase::Waiting);
}

void Link::armQuiet(LinkStep& step, std::chrono::milliseconds in) {
  ++quietChain_;
  step.quietIn = in;
}

void Link::probe(LinkStep& step) {
  ++probe_;
  step.probe = true;
  enter(step, LinkPhase::Probing);
}

void Link::lose(LinkStep& step) {
  step.banner = LinkBanner::Lost;
  armRetry(step, false);
}

LinkStep Link::on(const link::Start&) {
  LinkStep step;
  if (phase_ == LinkPhase::Idle) startHandshake(step);
  return step;
}

LinkStep Link::on(const link::Answered& a) {
  LinkStep step;
  if (!awaiting(a.Handshake)) return step;
  if (handshakeReturned(step, a.Connection)) return step;
  if (a.Protocol != 1 || a.Daemon.empty()) {
    // Refused: no data is requested and no event taken. The banner stays
    // until a handshake is accepted or the link is lost; the same refusal
    // after the user dismissed it raises none.
    ++tries_;
    std::pair<std::int64_t, std::string> answer{a.Protocol, a.Daemon};
    if (refusalDismissed_ && refusal_ == answer) {
      step.banner = LinkBanner::ClearLost;
    } else {
      step.banner = LinkBanner::Refused;
      refusalDismissed_ = false;
    }
    refusal_ = std::move(answer);
    step.logRefusal = true;
    armRetry(step, true);
    return step;
  }
  acceptedOn_ = a.Connection;
  acceptedFrame_ = a.Frame;
  tries_ = 0;
  refusal_.reset();
  refusalDismissed_ = false;
  // The service answers: a lost connection and a refused handshake are
  // over, also when the user had dismissed the first.
  step.banner = LinkBanner::Clear;
  enter(step, LinkPhase::Up);
  armQuiet(step, kQuietAfter);
  return step;
}

LinkStep Link::on(const link::Failed& f) {
  LinkStep step;
  if (!awaiting(f.Handshake)) return step;
  ++tries_;
  step.banner = LinkBanner::Lost;
  step.down = true;
  step.logFailure = true;
  if (!handshakeReturned(step, f.Connection)) armRetry(step, false);
  return step;
}

LinkStep Link::on(const link::RetryDue& t) {
  LinkStep step;
  if (phase_ == LinkPhase::Waiting && t.Chain == retryChain_) startHandshake(step);
  return step;
}

LinkStep Link::on(const link::Connected& c) {
  LinkStep step;
  latestConnection_ = std::max(latestConnection_, c.Connection);
  switch (phase_) {
    case LinkPhase::Waiting:
    case LinkPhase::Down:
      // A connection without an accepted handshake gets one.
      startHandshake(step);
      break;
    case LinkPhase::Up:
    case LinkPhase::Probing:
      // A later connection: the accepted one is gone, whether or not its
      // end was noticed.
      if (c.Connection > acceptedOn_) startHandshake(step);
      break;
    case LinkPhase::Idle:
    case LinkPhase::Connecting:
    case LinkPhase::Restarting:
      // The handshake out asks again when it comes back.
      break;
  }
  return step;
}

LinkStep Link::on(const link::Lost& l) {
  // Only the end of the connection the accepted handshake went over counts.
  LinkStep step;
  if (Accepted() && l.Connection == acceptedOn_) lose(step);
  return step;
}

LinkStep Link::on(const link::HandshakeAsked&) {
  LinkStep step;
  if (phase_ == LinkPhase::Waiting || phase_ == LinkPhase::Down) startHandshake(step);
  return step;
}

LinkStep Link::on(const link::RestartAsked&) {
  // One restart at a time: another "r" while it runs starts nothing. The
  // restart ends with a handshake of its own, which supersedes one out.
  LinkStep step;
  if (phase_ == LinkPhase::Idle || phase_ == LinkPhase::Restarting) return step;
  step.cancelHandshake = phase_ == LinkPhase::Connecting;
  ++handshake_;
  ++retryChain_;
  sentAt_ = latestConnection_;
  step.restart = true;
  enter(step, LinkPhase::Restarting);
  return step;
}

LinkStep Link::on(const link::RefusalDismissed&) {
  if (refusal_) refusalDismissed_ = true;
  return {};
}

LinkStep Link::on(const link::RequestFailed& r) {
  // A slow answer is not a lost link: the service is asked whether it is
  // still there.
  LinkStep step;
  if (phase_ == LinkPhase::Up && r.TimedOut) probe(step);
  return step;
}

LinkStep Link::on(const link::ProbeDone& p) {
  LinkStep step;
  if (phase_ != LinkPhase::Probing || p.Probe != probe_) return step;
  // Unanswered, with nothing heard on the accepted connection, or with no
  // connection at all, the service is gone; another connection's end is
  // the dispatcher's to tell.
  if (!p.Answered && !p.Heard && (p.Connection == 0 || p.Connection == acceptedOn_)) {
    lose(step);
    return step;
  }
  enter(step, LinkPhase::Up);
  return step;
}

LinkStep Link::on(const link::Heard& h) {
  lastHeard_ = std::max(lastHeard_, h.At);
  return {};
}

LinkStep Link::on(const link::QuietDue& q) {
  LinkStep step;
  if (!Accepted() || q.Chain != quietChain_) return step;
  const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(q.At - lastHeard_);
  if (phase_ == LinkPhase::Up && silent >= kQuietAfter) {
    probe(step);
    armQuiet(step, kQuietAfter);
    return step;
  }
  armQuiet(step, silent < kQuietAfter ? kQuietAfter - silent : kQuietAfter);
  return step;
}

}  // namespace brinwex::app
