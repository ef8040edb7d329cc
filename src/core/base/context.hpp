// Deadlines and cancellation for blocking work (Go's context, reduced to
// what brinwex needs). A Context is a cheap shared handle; children inherit
// their parent's deadline and cancellation. Waits end with ErrCanceled
// ("context canceled") or ErrDeadlineExceeded ("context deadline exceeded").
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/errors/error.hpp"

namespace brinwex::base {

using Clock = std::chrono::steady_clock;

extern const errors::Sentinel ErrCanceled;
extern const errors::Sentinel ErrDeadlineExceeded;

class Context {
 public:
  // Never cancelled, no deadline.
  static Context Background();
  static Context WithCancel(const Context& parent);
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);
  // A deadline past the clock's range is the clock's last instant.
  static Context WithTimeout(const Context& parent, Clock::duration timeout);

  // Cancels this context and its children; later calls do nothing.
  void Cancel() const;
  std::optional<Clock::time_point> Deadline() const;
  // ErrCanceled, ErrDeadlineExceeded, or no error while still live.
  errors::Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }

  // Calls fn once when the context is cancelled (not when its deadline
  // passes). Returns a handle for RemoveOnCancel. When already cancelled,
  // fn runs at once on this thread.
  uint64_t OnCancel(std::function<void()> fn) const;
  // Unregisters fn; when Cancel is running it on another thread right now,
  // waits until it has returned.
  void RemoveOnCancel(uint64_t handle) const;

  // Blocks until pred() holds (checked under lk) or the context ends.
  // Returns no error when pred() held, else Err(). lk is held on return.
  template <class Pred>
  errors::Error Wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Pred pred) const;

  // Sleeps for d or until the context ends; returns Err() when it ended.
  errors::Error Sleep(Clock::duration d) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  bool Cancelled() const;
  // Like OnCancel, but when already cancelled fn is dropped and 0 returned.
  uint64_t OnCancelLater(std::function<void()> fn) const;
  std::shared_ptr<State> s_;
};

template <class Pred>
errors::Error Context::Wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Pred pred) const {
  if (pred()) return {};
  std::mutex* m = lk.mutex();
  // Never runs inline: the caller holds *m, so an inline call would deadlock.
  uint64_t handle = OnCancelLater([m, &cv] {
    std::lock_guard<std::mutex> g(*m);
    cv.notify_all();
  });
  errors::Error result;
  auto deadline = Deadline();
  while (!pred()) {
    if (Cancelled()) {
      result = ErrCanceled;
      break;
    }
    if (deadline) {
      if (cv.wait_until(lk, *deadline) == std::cv_status::timeout && !pred()) {
        result = Cancelled() ? ErrCanceled : ErrDeadlineExceeded;
        break;
      }
    } else {
      cv.wait(lk);
    }
  }
  lk.unlock();
  RemoveOnCancel(handle);
  lk.lock();
  return result;
}

}  // namespace brinwex::base
