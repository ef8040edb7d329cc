/*
 * Wraps a bounded channel that, when full, replaces a queued stats tick and otherwise drops the
 * new event, logging drops through a rate-limited tally.
 */
#include "core/ipc/event_queue.hpp"

#include <utility>

#include "core/types/kinds.hpp"

namespace brinwex::ipc {

EventQueue::EventQueue(logging::Logger logger, std::string dropWarning, std::size_t capacity)
    : ch_(std::make_shared<base::Channel<EventEnvelope>>(
          capacity, base::WhenFull::kDropNewest,
          [](const EventEnvelope& ev) { return ev.Event == types::EventStatsTick; })),
      log_(std::move(logger)),
      warning_(std::move(dropWarning)) {}

bool EventQueue::Offer(EventEnvelope ev) {
  // The name is copied first because ev is moved into Send, and the warning still needs it.
  std::string name = ev.Event;
  std::lock_guard<std::mutex> g(mu_);
  // Checked under mu_, so no offer can get through once Refuse has returned.
  if (refused_) return false;
  const base::Sent sent = ch_->Send(std::move(ev));
  // A result other than a drop logs nothing; only kQueued and kReplaced count as placed.
  if (sent != base::Sent::kDropped) return sent == base::Sent::kQueued || sent == base::Sent::kReplaced;
  if (auto n = tally_.Drop()) log_.Warn(warning_, {{"event", name}, {"dropped", *n}});
  return false;
}

void EventQueue::Refuse() {
  std::lock_guard<std::mutex> g(mu_);
  refused_ = true;
}

void EventQueue::Close() { ch_->Close(); }

}  // namespace brinwex::ipc
