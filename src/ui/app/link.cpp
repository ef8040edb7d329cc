#include "ui/app/link.hpp"

#include <algorithm>

namespace brinwex::app {

LinkStep Link::On(const LinkEvent& event) {
  return std::visit([this](const auto& e) { return on(e); }, event);
}

std::chrono::milliseconds Link::HandshakeDeadline() const {
  std::chrono::milliseconds d = kDeadlineFirst;
  for (int i = 0; i < tries_ && d < kDeadlineMax; ++i) d *= 2;
  return std::min(d, kDeadlineMax);
}

void Link::startHandshake(LinkStep& step) {
  handshakeOut_ = true;
  retryArmed_ = false;
  ++retryChain_;
  sentAt_ = latestConnection_;
  step.handshake = true;
}

void Link::handshakeReturned(LinkStep& step, bool afterRestart, std::uint64_t connection) {
  handshakeOut_ = false;
  if (afterRestart) {
    restarting_ = false;
    step.restartEnded = true;
  }
  // The handshake went over the connection it names, or, without one, over
  // none newer than the link knew of when it was sent.
  if (latestConnection_ > std::max(connection, sentAt_) && !restarting_) startHandshake(step);
}

void Link::armRetry(LinkStep& step, bool refused) {
  if (!hasDispatcher_ || accepted_ || handshakeOut_ || restarting_ || retryArmed_) return;
  std::chrono::milliseconds wait = kRetryFirst;
  for (int i = 1; i < tries_ && wait < kRetryMax; ++i) wait *= 2;
  wait = std::min(wait, kRetryMax);
  if (refused) wait = std::max(wait, kRefusedRetryMin);
  retryArmed_ = true;
  step.retryIn = wait;
}

void Link::armQuiet(LinkStep& step, std::chrono::milliseconds in) {
  ++quietChain_;
  step.quietIn = in;
}

void Link::ping(LinkStep& step) {
  if (pingOut_) return;
  pingOut_ = true;
  step.ping = true;
}

void Link::lose(LinkStep& step) {
  accepted_ = false;
  step.banner = LinkBanner::Lost;
  step.down = true;
  armRetry(step, false);
}

LinkStep Link::on(const link::Start&) {
  LinkStep step;
  startHandshake(step);
  return step;
}

LinkStep Link::on(const link::Answered& a) {
  LinkStep step;
  handshakeReturned(step, a.AfterRestart, a.Connection);
  if (a.Protocol != 1 || a.Daemon.empty()) {
    // Refused: no data is requested and no event taken. The banner stays
    // until a handshake is accepted or the link is lost; the same refusal
    // after the user dismissed it raises none.
    accepted_ = false;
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
  accepted_ = true;
  acceptedOn_ = a.Connection;
  acceptedFrame_ = a.Frame;
  tries_ = 0;
  refusal_.reset();
  refusalDismissed_ = false;
  step.up = true;
  // The service answers: a lost connection and a refused handshake are
  // over, also when the user had dismissed the first.
  step.banner = LinkBanner::Clear;
  armQuiet(step, kQuietAfter);
  return step;
}

LinkStep Link::on(const link::Failed& f) {
  LinkStep step;
  handshakeReturned(step, f.AfterRestart, f.Connection);
  accepted_ = false;
  ++tries_;
  step.banner = LinkBanner::Lost;
  step.down = true;
  step.logFailure = true;
  armRetry(step, false);
  return step;
}

LinkStep Link::on(const link::RetryDue& t) {
  LinkStep step;
  if (t.Chain != retryChain_) return step;
  retryArmed_ = false;
  if (accepted_ || handshakeOut_ || restarting_) return step;
  startHandshake(step);
  return step;
}

LinkStep Link::on(const link::Connected& c) {
  // A connection without an accepted handshake gets one (after the
  // running one, if any, has come back).
  LinkStep step;
  latestConnection_ = std::max(latestConnection_, c.Connection);
  if (c.Connection <= acceptedOn_) return step;
  accepted_ = false;
  if (handshakeOut_ || restarting_) return step;
  startHandshake(step);
  return step;
}

LinkStep Link::on(const link::Lost& l) {
  // Only the end of the connection the accepted handshake went over counts.
  LinkStep step;
  if (!accepted_ || l.Connection != acceptedOn_) return step;
  lose(step);
  return step;
}

LinkStep Link::on(const link::HandshakeAsked&) {
  LinkStep step;
  if (!handshakeOut_) startHandshake(step);
  return step;
}

LinkStep Link::on(const link::RestartAsked&) {
  // One restart at a time: another "r" while it runs starts nothing.
  LinkStep step;
  if (restarting_) return step;
  restarting_ = true;
  step.restart = true;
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
  if (accepted_ && r.TimedOut) ping(step);
  return step;
}

LinkStep Link::on(const link::PingDone& p) {
  LinkStep step;
  pingOut_ = false;
  if (p.Answered || !accepted_) return step;
  // Unanswered on the accepted connection, or with no connection at all;
  // another connection's end is the dispatcher's to tell.
  if (p.Connection == 0 || p.Connection == acceptedOn_) lose(step);
  return step;
}

LinkStep Link::on(const link::Heard& h) {
  lastHeard_ = std::max(lastHeard_, h.At);
  return {};
}

LinkStep Link::on(const link::QuietDue& q) {
  LinkStep step;
  if (q.Chain != quietChain_ || !accepted_) return step;
  const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(q.At - lastHeard_);
  if (silent < kQuietAfter) {
    armQuiet(step, kQuietAfter - silent);
    return step;
  }
  ping(step);
  armQuiet(step, kQuietAfter);
  return step;
}

}  // namespace brinwex::app
