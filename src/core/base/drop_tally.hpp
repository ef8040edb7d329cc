// DropTally: the count behind a warning that must not flood the log when
// values are dropped in bulk (events nobody reads). The first drop is
// reported at once, later ones at most once per interval, each report
// carrying the number dropped since the previous one. Not locked: its owner
// serialises the calls. Nothing here fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace brinwex::base {

class DropTally {
 public:
  using Clock = std::chrono::steady_clock;
  explicit DropTally(Clock::duration interval = std::chrono::seconds(1)) : interval_(interval) {}

  // Counts one drop at now. When a report is due: the number of drops since
  // the last report, this one included; otherwise nothing.
  std::optional<std::uint64_t> Drop(Clock::time_point now = Clock::now()) {
    ++unreported_;
    if (reported_ && now - last_ < interval_) return std::nullopt;
    reported_ = true;
    last_ = now;
    const std::uint64_t n = unreported_;
    unreported_ = 0;
    return n;
  }

 private:
  Clock::duration interval_;
  Clock::time_point last_{};
  bool reported_ = false;
  std::uint64_t unreported_ = 0;
};

}  // namespace brinwex::base
