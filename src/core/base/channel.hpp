// A bounded channel between threads, the one queue type of brinwex: the IPC
// client's and the dispatcher's event queues, the log follower's batches and
// the dashboard's event pump all use it. A receiver waits until a value
// arrives, the channel closes (and is drained) or a stop is requested. What a
// send does when the channel is full is its drop policy: a value the
// channel's `yields` test picks (the oldest such) gives way to the new one;
// with none, the new value is dropped (WhenFull::kDropNewest) or the sender
// waits for room (WhenFull::kWait). Nothing here fails or throws (but for
// allocation); a send reports what became of its value.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/base/stop.hpp"

namespace brinwex::base {

// What a send does when the channel holds `capacity` values and none of
// them yields.
enum class WhenFull {
  kDropNewest,  // the value sent is dropped; the sender never waits
  kWait,        // the sender waits for room (or the close, or its stop)
};

// What became of a sent value.
enum class Sent {
  kQueued,    // placed, nothing displaced
  kReplaced,  // placed; the oldest value that yields was dropped for it
  kDropped,   // full of values that do not yield: the sent value was dropped
  kClosed,    // the channel was closed: dropped
  kStopped,   // the sender's stop was requested while it waited: dropped
};

template <class T>
class Channel {
 public:
  // yields: which queued values may give way to a new one when the channel
  // is full (none when empty).
  explicit Channel(std::size_t capacity, WhenFull whenFull = WhenFull::kDropNewest,
                   std::function<bool(const T&)> yields = {})
      : cap_(capacity == 0 ? 1 : capacity), whenFull_(whenFull), yields_(std::move(yields)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Places v, following the drop policy when the channel is full. With
  // WhenFull::kWait it may wait, until there is room, the channel closes or
  // stop is requested. Nothing is placed once stop is requested.
  Sent Send(T v, StopToken stop = {}) {
    // A stopped sender places nothing more, even when there is room.
    if (stop.StopRequested()) return Sent::kStopped;
    std::unique_lock<std::mutex> lk(mu_);
    Sent how = Sent::kQueued;
    while (!closed_ && items_.size() >= cap_) {
      if (yieldOne()) {
        how = Sent::kReplaced;
        break;
      }
      if (whenFull_ == WhenFull::kDropNewest) return Sent::kDropped;
      if (stop.StopRequested()) return Sent::kStopped;
      cv_.Wait(lk, stop, [&] { return closed_ || items_.size() < cap_; });
    }
    if (closed_) return Sent::kClosed;
    items_.push_back(std::move(v));
    lk.unlock();
    cv_.NotifyAll();
    return how;
  }

  // The oldest value; waits for one. Nothing once the channel is closed and
  // drained, or when stop is requested (before or while waiting).
  std::optional<T> Recv(StopToken stop = {}) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.Wait(lk, stop, [&] { return closed_ || !items_.empty(); });
    if (stop.StopRequested()) return std::nullopt;
    return popLocked(lk);
  }

  // Like Recv, but gives up after d (nothing then; see Closed()).
  template <class Rep, class Period>
  std::optional<T> RecvFor(std::chrono::duration<Rep, Period> d, StopToken stop = {}) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.WaitFor(lk, stop, d, [&] { return closed_ || !items_.empty(); });
    if (stop.StopRequested()) return std::nullopt;
    return popLocked(lk);
  }

  // The oldest value if there is one; never waits.
  std::optional<T> TryRecv() {
    std::unique_lock<std::mutex> lk(mu_);
    return popLocked(lk);
  }

  // Refuses further sends and wakes every waiter; values already queued can
  // still be received. Closing twice is harmless.
  void Close() {
    {
      std::lock_guard<std::mutex> g(mu_);
      closed_ = true;
    }
    cv_.NotifyAll();
  }

  bool Closed() const {
    std::lock_guard<std::mutex> g(mu_);
    return closed_;
  }
  std::size_t Size() const {
    std::lock_guard<std::mutex> g(mu_);
    return items_.size();
  }
  std::size_t Capacity() const { return cap_; }

 private:
  // Drops the oldest value that yields; false when none does. mu_ held.
  bool yieldOne() {
    if (!yields_) return false;
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (yields_(*it)) {
        items_.erase(it);
        return true;
      }
    }
    return false;
  }

  std::optional<T> popLocked(std::unique_lock<std::mutex>& lk) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    // A sender may wait for room.
    if (whenFull_ == WhenFull::kWait) {
      lk.unlock();
      cv_.NotifyAll();
    }
    return v;
  }

  const std::size_t cap_;
  const WhenFull whenFull_;
  const std::function<bool(const T&)> yields_;
  mutable std::mutex mu_;
  // Waits also end on a stop request.
  StopCondition cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

// The receiving end of a shared channel (what a producer hands out to its
// consumers). Copies share the same channel; an empty receiver is a channel
// that has ended.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<Channel<T>> ch) : ch_(std::move(ch)) {}

  std::optional<T> Recv(StopToken stop = {}) const { return ch_ ? ch_->Recv(std::move(stop)) : std::nullopt; }
  template <class Rep, class Period>
  std::optional<T> RecvFor(std::chrono::duration<Rep, Period> d, StopToken stop = {}) const {
    return ch_ ? ch_->RecvFor(d, std::move(stop)) : std::nullopt;
  }
  std::optional<T> TryRecv() const { return ch_ ? ch_->TryRecv() : std::nullopt; }
  // True once the channel is closed (values may still wait in it).
  bool Closed() const { return !ch_ || ch_->Closed(); }
  std::size_t Size() const { return ch_ ? ch_->Size() : 0; }
  bool operator==(const Receiver& o) const { return ch_ == o.ch_; }

 private:
  std::shared_ptr<Channel<T>> ch_;
};

}  // namespace brinwex::base
