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
  step.handshake = true;
}

void Link::handshakeReturned(LinkStep& step, bool afterRestart) {
  handshakeOut_ = false;
  if (afterRestart) {
    restarting_ = false;
    step.restartEnded = true;
  }
}

void Link::handshakeAgain(LinkStep& step, std::uint64_t sentAt) {
  if (latestConnection_ <= sentAt || handshakeOut_ || restarting_) return;
  startHandshake(step);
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
  handshakeReturned(step, a.AfterRestart);
  if (!a.Accepted) {
    // Refused: the banner stays until a handshake is accepted or the link
    // is lost; no data is requested and no event taken.
    accepted_ = false;
    ++tries_;
    step.banner = LinkBanner::Refused;
    step.logRefusal = true;
    step.warn = tries_ == 1;
    handshakeAgain(step, a.Connection);
    armRetry(step, true);
    return step;
  }
  accepted_ = true;
  acceptedOn_ = a.Connection;
  tries_ = 0;
  step.up = true;
  // The service answers: a lost connection and a refused handshake are
  // over, also when the user had dismissed the first.
  step.banner = LinkBanner::Clear;
  handshakeAgain(step, a.Connection);
  return step;
}

LinkStep Link::on(const link::Failed& f) {
  LinkStep step;
  handshakeReturned(step, f.AfterRestart);
  accepted_ = false;
  ++tries_;
  step.banner = LinkBanner::Lost;
  step.down = true;
  // The first failure of a run of tries is a warning, the retries only
  // debug lines: a dashboard left open without its service must not fill
  // the log.
  step.logFailure = true;
  step.warn = tries_ == 1;
  handshakeAgain(step, f.Connection);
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

LinkStep Link::on(const link::RestartFailed&) {
  // The user is told (by the root); the handshakes go on on their own.
  LinkStep step;
  restarting_ = false;
  step.restartEnded = true;
  armRetry(step, false);
  return step;
}

LinkStep Link::on(const link::RequestFailed& r) {
  LinkStep step;
  if (accepted_ && r.Gone) lose(step);
  return step;
}

}  // namespace brinwex::app
