// A deadline for a test whose failure would otherwise hang it: unless
// Done() comes first, the action runs once the time is up (it ends what
// the test waits for, so the test ends and fails on GaveUp()).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace brinwex::testing {

class GiveUp {
 public:
  GiveUp(std::chrono::milliseconds after, std::function<void()> action)
      : thread_([this, after, action = std::move(action)] {
          std::unique_lock<std::mutex> lk(mu_);
          if (cv_.wait_for(lk, after, [this] { return done_; })) return;
          gaveUp_ = true;
          lk.unlock();
          action();
        }) {}
  ~GiveUp() { Done(); }
  GiveUp(const GiveUp&) = delete;
  GiveUp& operator=(const GiveUp&) = delete;

  // The test got there in time (or not): no action from now on.
  void Done() {
    {
      std::lock_guard<std::mutex> g(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Whether the time ran out first. After Done().
  bool GaveUp() const { return gaveUp_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool gaveUp_ = false;
  std::thread thread_;
};

}  // namespace brinwex::testing
