// Time arithmetic that stops at the ends of its type instead of wrapping
// round: a sum past the largest value gives the largest ("no earlier than
// the end of time"), one below the smallest gives the smallest. Used
// wherever a duration or time point taken from input (a flag's duration)
// is added to, and by Context::WithTimeout. Never fails.
#pragma once

#include <chrono>

namespace brinwex::base {

constexpr std::chrono::nanoseconds SaturatingAdd(std::chrono::nanoseconds a, std::chrono::nanoseconds b) {
  std::chrono::nanoseconds::rep sum = 0;
  if (__builtin_add_overflow(a.count(), b.count(), &sum)) {
    return b.count() > 0 ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds::min();
  }
  return std::chrono::nanoseconds(sum);
}

template <class Clock>
constexpr std::chrono::time_point<Clock, std::chrono::nanoseconds> SaturatingAdd(
    std::chrono::time_point<Clock, std::chrono::nanoseconds> t, std::chrono::nanoseconds d) {
  return std::chrono::time_point<Clock, std::chrono::nanoseconds>(SaturatingAdd(t.time_since_epoch(), d));
}

}  // namespace brinwex::base
