// RedialPace: how long the dispatcher waits before its next dial. The wait
// grows from the first, doubling up to the ceiling, after every dial that
// fails and after every connection that ends before it has lasted, with an
// accepted handshake, for a while (10 s by default): a service that takes
// the connection and then drops it, answers garbage or sends an oversized
// frame is dialled ever more slowly, like one that refuses the dial. Only
// the end of a lasting connection starts the back-off again, and is
// redialled at once. Not locked: its owner serialises the calls; nothing
// here fails.
#pragma once

#include <chrono>
#include <optional>

namespace brinwex::cli {

class RedialPace {
 public:
  using ms = std::chrono::milliseconds;
  RedialPace(ms first, ms max, ms lasting) : first_(first), max_(max), lasting_(lasting), backoff_(first) {}

  // The wait before the next dial (zero: at once).
  ms Next() const { return next_; }
  // A dial failed: the next waits the back-off, which grows.
  void DialFailed() { grow(); }
  // A connection ended; acceptedFor: how long it had been up since the
  // dashboard accepted a handshake on it (none: it never did).
  void Ended(std::optional<ms> acceptedFor) {
    if (acceptedFor && *acceptedFor >= lasting_) {
      backoff_ = first_;
      next_ = ms{0};
      return;
    }
    grow();
  }

 private:
  void grow() {
    next_ = backoff_;
    backoff_ = backoff_ * 2 < max_ ? backoff_ * 2 : max_;
  }

  ms first_, max_, lasting_;
  ms backoff_;
  ms next_{0};
};

}  // namespace brinwex::cli
