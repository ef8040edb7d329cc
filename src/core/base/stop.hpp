// Cooperative stop requests between threads: a StopSource makes the request,
// StopTokens see it, a StopCallback runs when it is made, a StopCondition's
// waits end on it, and a JThread asks its body to stop and joins it when it
// is destroyed. They behave as std::stop_source, std::stop_token,
// std::stop_callback, std::condition_variable_any's stop-aware waits and
// std::jthread do; brinwex has its own because not every C++20 standard
// library ships those (Apple's libc++ keeps them behind an experimental
// flag). Nothing here fails or throws, but for allocation and for starting a
// thread (std::system_error, as std::thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace brinwex::base {

namespace internal {
struct StopState;
}  // namespace internal

class StopCallback;

// What a stoppable piece of work looks at. A default token is never stopped.
// Copies share the request of the source they came from.
class StopToken {
 public:
  StopToken() = default;

  bool StopRequested() const noexcept;
  // False for a default token: nothing can ever stop it.
  bool StopPossible() const noexcept { return s_ != nullptr; }

  bool operator==(const StopToken& o) const noexcept { return s_ == o.s_; }

 private:
  friend class StopSource;
  friend class StopCallback;
  explicit StopToken(std::shared_ptr<internal::StopState> s) : s_(std::move(s)) {}
  std::shared_ptr<internal::StopState> s_;
};

// Makes the stop request. A source is made with its own request state;
// copies share it. A moved-from source requests nothing.
class StopSource {
 public:
  StopSource();

  StopToken Token() const { return StopToken(s_); }
  // Makes the request and runs every registered callback on this thread,
  // in the order they registered. True when this call made it, false when
  // it had been made before.
  bool RequestStop() noexcept;
  bool StopRequested() const noexcept;

 private:
  std::shared_ptr<internal::StopState> s_;
};

// Runs fn once when the token's stop is requested: on the requesting
// thread, or at once on this thread when it was requested already. Once the
// destructor has returned fn neither runs nor is running: it deregisters fn,
// and when fn is running on another thread it waits for it to end (fn may
// destroy its own callback).
class StopCallback {
 public:
  StopCallback(const StopToken& token, std::function<void()> fn);
  ~StopCallback();
  StopCallback(const StopCallback&) = delete;
  StopCallback& operator=(const StopCallback&) = delete;

 private:
  friend struct internal::StopState;
  std::shared_ptr<internal::StopState> s_;
  std::function<void()> fn_;
  bool registered_ = false;  // in the state's list (its mutex held)
};

// A condition variable for any lock whose waits also end when a stop token
// is stopped. A notification can't be lost between a waiter's test of its
// predicate and its sleep, whether it comes from NotifyAll or the stop.
class StopCondition {
 public:
  StopCondition() = default;
  StopCondition(const StopCondition&) = delete;
  StopCondition& operator=(const StopCondition&) = delete;

  void NotifyOne() {
    auto mu = mu_;
    std::lock_guard<std::mutex> g(*mu);
    cv_.notify_one();
  }
  void NotifyAll() {
    auto mu = mu_;
    std::lock_guard<std::mutex> g(*mu);
    cv_.notify_all();
  }

  // Waits until pred() holds or stop is requested; returns pred(). lk is
  // held whenever pred runs and when this returns.
  template <class Lock, class Pred>
  bool Wait(Lock& lk, const StopToken& stop, Pred pred) {
    if (stop.StopRequested()) return pred();
    StopCallback wake(stop, [this] { NotifyAll(); });
    while (!pred()) {
      if (stop.StopRequested()) return false;
      sleep(lk, stop, [](std::condition_variable& cv, std::unique_lock<std::mutex>& ilk) {
        cv.wait(ilk);
        return true;
      });
    }
    return true;
  }

  // As Wait, but also ends at deadline t; returns pred().
  template <class Lock, class Clock, class Duration, class Pred>
  bool WaitUntil(Lock& lk, const StopToken& stop, const std::chrono::time_point<Clock, Duration>& t, Pred pred) {
    if (stop.StopRequested()) return pred();
    StopCallback wake(stop, [this] { NotifyAll(); });
    while (!pred()) {
      if (stop.StopRequested()) return false;
      const bool woken = sleep(lk, stop, [&t](std::condition_variable& cv, std::unique_lock<std::mutex>& ilk) {
        return cv.wait_until(ilk, t) == std::cv_status::no_timeout;
      });
      if (!woken) return pred();
    }
    return true;
  }

  template <class Lock, class Rep, class Period, class Pred>
  bool WaitFor(Lock& lk, const StopToken& stop, const std::chrono::duration<Rep, Period>& d, Pred pred) {
    return WaitUntil(lk, stop, std::chrono::steady_clock::now() + d, std::move(pred));
  }

 private:
  // One sleep: the inner mutex is taken before lk is let go, and a notifier
  // takes it too, so a notification made after the waiter's last test (or
  // the stop, tested here under it) wakes the sleep. lk is held again on
  // return. What `how` returns (false: the deadline passed).
  template <class Lock, class How>
  bool sleep(Lock& lk, const StopToken& stop, How how) {
    auto mu = mu_;
    std::unique_lock<std::mutex> ilk(*mu);
    if (stop.StopRequested()) return true;
    lk.unlock();
    const bool woken = how(cv_, ilk);
    ilk.unlock();
    lk.lock();
    return woken;
  }

  // Shared: a notifier keeps it alive while a woken waiter may already be
  // destroying the condition.
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::condition_variable cv_;
};

// Sleeps for d unless stop is requested first: true when the whole time
// passed, false when the stop ended it (or had been requested already).
template <class Rep, class Period>
bool SleepFor(const StopToken& stop, const std::chrono::duration<Rep, Period>& d) {
  std::mutex mu;
  StopCondition cv;
  std::unique_lock<std::mutex> lk(mu);
  cv.WaitFor(lk, stop, d, [] { return false; });
  return !stop.StopRequested();
}

// A thread that is asked to stop and joined when it is destroyed (or
// assigned over). Its body may take the thread's StopToken as its first
// argument.
class JThread {
 public:
  JThread() noexcept = default;

  template <class F, class... Args>
  requires(!std::is_same_v<std::remove_cvref_t<F>, JThread>)
  explicit JThread(F&& f, Args&&... args) : source_(std::make_unique<StopSource>()) {
    if constexpr (std::is_invocable_v<std::decay_t<F>, StopToken, std::decay_t<Args>...>) {
      thread_ = std::thread(std::forward<F>(f), source_->Token(), std::forward<Args>(args)...);
    } else {
      thread_ = std::thread(std::forward<F>(f), std::forward<Args>(args)...);
    }
  }

  ~JThread() { stopAndJoin(); }
  JThread(JThread&&) noexcept = default;
  JThread& operator=(JThread&& o) noexcept {
    if (this != &o) {
      stopAndJoin();
      source_ = std::move(o.source_);
      thread_ = std::move(o.thread_);
    }
    return *this;
  }
  JThread(const JThread&) = delete;
  JThread& operator=(const JThread&) = delete;

  bool Joinable() const noexcept { return thread_.joinable(); }
  void Join() { thread_.join(); }
  void Detach() { thread_.detach(); }
  std::thread::id Id() const noexcept { return thread_.get_id(); }

  // The thread's token (a default, never-stopped one for an empty JThread).
  StopToken Token() const { return source_ ? source_->Token() : StopToken(); }
  bool RequestStop() noexcept { return source_ ? source_->RequestStop() : false; }

 private:
  void stopAndJoin() noexcept {
    if (!thread_.joinable()) return;
    RequestStop();
    thread_.join();
  }

  // None for an empty JThread, which has no stop state to make.
  std::unique_ptr<StopSource> source_;
  std::thread thread_;
};

}  // namespace brinwex::base
