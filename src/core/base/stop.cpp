#include "core/base/stop.hpp"

#include <atomic>
#include <list>

namespace brinwex::base {

namespace internal {

struct StopState {
  std::atomic<bool> stopped{false};
  std::mutex mu;
  // Registered callbacks, oldest first; what RequestStop has yet to run.
  std::list<StopCallback*> callbacks;
  // The callback RequestStop is running now, and on which thread.
  StopCallback* running = nullptr;
  std::thread::id runner;
  std::condition_variable ran;  // `running` changed

  bool Request() {
    std::unique_lock<std::mutex> lk(mu);
    if (stopped.load(std::memory_order_relaxed)) return false;
    stopped.store(true, std::memory_order_release);
    runner = std::this_thread::get_id();
    while (!callbacks.empty()) {
      StopCallback* cb = callbacks.front();
      callbacks.pop_front();
      cb->registered_ = false;
      running = cb;
      // fn may destroy cb: it is not touched after the call.
      std::function<void()>* fn = &cb->fn_;
      lk.unlock();
      (*fn)();
      lk.lock();
      running = nullptr;
      ran.notify_all();
    }
    return true;
  }
};

}  // namespace internal

bool StopToken::StopRequested() const noexcept { return s_ && s_->stopped.load(std::memory_order_acquire); }

StopSource::StopSource() : s_(std::make_shared<internal::StopState>()) {}

bool StopSource::RequestStop() noexcept { return s_ ? s_->Request() : false; }

bool StopSource::StopRequested() const noexcept { return s_ && s_->stopped.load(std::memory_order_acquire); }

StopCallback::StopCallback(const StopToken& token, std::function<void()> fn) : s_(token.s_), fn_(std::move(fn)) {
  if (!s_ || !fn_) return;
  {
    std::lock_guard<std::mutex> g(s_->mu);
    if (!s_->stopped.load(std::memory_order_relaxed)) {
      s_->callbacks.push_back(this);
      registered_ = true;
      return;
    }
  }
  // Stopped already: fn runs now, on this thread, and the callback keeps no
  // claim on the state. Its destructor then has no run to wait for, and
  // never mistakes another callback's run (one that destroyed itself and
  // left its address to this one) for its own.
  s_.reset();
  fn_();
}

StopCallback::~StopCallback() {
  if (!s_) return;
  std::unique_lock<std::mutex> lk(s_->mu);
  if (registered_) {
    s_->callbacks.remove(this);
    return;
  }
  // Running on another thread: wait for it to end. On this thread it is fn
  // itself destroying its callback, and waiting would never end.
  if (s_->running == this && s_->runner != std::this_thread::get_id()) {
    s_->ran.wait(lk, [&] { return s_->running != this; });
  }
}

}  // namespace brinwex::base
