// A one-shot signal between threads: raised once (SignalSource) and observed
// by anyone holding a copy (Signal), for example the end of an IPC client's
// reader. Nothing here fails.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace brinwex::ipc {

// A one-shot signal, raised once and observed by anyone holding a copy.
class Signal {
 public:
  bool Raised() const {
    std::lock_guard<std::mutex> g(s_->mu);
    return s_->raised;
  }
  void Wait() const {
    std::unique_lock<std::mutex> lk(s_->mu);
    s_->cv.wait(lk, [&] { return s_->raised; });
  }
  // True when raised within d.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock<std::mutex> lk(s_->mu);
    return s_->cv.wait_for(lk, d, [&] { return s_->raised; });
  }

 private:
  friend class SignalSource;
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool raised = false;
  };
  explicit Signal(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// The raising side of a Signal.
class SignalSource {
 public:
  SignalSource() : s_(std::make_shared<Signal::State>()) {}
  // Raises the signal; later calls do nothing. Returns true the first time.
  bool Raise() {
    {
      std::lock_guard<std::mutex> g(s_->mu);
      if (s_->raised) return false;
      s_->raised = true;
    }
    s_->cv.notify_all();
    return true;
  }
  Signal signal() const { return Signal(s_); }

 private:
  std::shared_ptr<Signal::State> s_;
};

}  // namespace brinwex::ipc
