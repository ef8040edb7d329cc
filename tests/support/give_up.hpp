// A deadline for a test whose failure would otherwise hang it: unless
// Done() comes first, the action runs once the time is up (it ends what
// the test waits for, so the test ends and fails on GaveUp()).
#pragma once

#include <chrono>
#include <functional>

#include "core/base/stop.hpp"

namespace brinwex::testing {

class GiveUp {
 public:
  GiveUp(std::chrono::milliseconds after, std::function<void()> action)
      : thread_([this, after, action = std::move(action)](base::StopToken done) {
          // Only Done() ends the wait before the time is up.
          if (!base::SleepFor(done, after)) return;
          gaveUp_ = true;
          action();
        }) {}
  ~GiveUp() { Done(); }
  GiveUp(const GiveUp&) = delete;
  GiveUp& operator=(const GiveUp&) = delete;

  // The test got there in time (or not): no action from now on.
  void Done() {
    thread_.RequestStop();
    if (thread_.Joinable()) thread_.Join();
  }
  // Whether the time ran out first. After Done().
  bool GaveUp() const { return gaveUp_; }

 private:
  bool gaveUp_ = false;
  base::JThread thread_;  // last: it starts once gaveUp_ is there
};

}  // namespace brinwex::testing
