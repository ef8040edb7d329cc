/*
 * Tests SaturatingAdd for nanosecond durations and steady_clock time points: a sum past the type's
 * largest or smallest value gives that limit instead of wrapping. Each duration case is tried in
 * both argument orders, so the result must not depend on the order.
 */
#include "core/base/saturate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace brinwex::base {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr nanoseconds kMax = nanoseconds::max();
constexpr nanoseconds kMin = nanoseconds::min();
// The longest duration whole seconds, minutes and hours can spell.
constexpr nanoseconds kLongest = 2562047h + 47min + 12s;

TEST(SaturatingAdd, DurationsStopAtTheEndsOfTheType) {
  // The count is an int64_t, so kMax plus 1ns would overflow it.
  static_assert(kMax.count() == std::numeric_limits<int64_t>::max());
  struct Case {
    // kMin is one below minus kMax, so their sum is exactly -1ns rather than a limit.
    nanoseconds a, b, sum;
  } cases[] = {
      {0ns, 0ns, 0ns},
      {5s, 3s, 8s},
      {-5s, 3s, -2s},
      {kMax, 0ns, kMax},
      {kMax, 1ns, kMax},
      {kMax, kMax, kMax},
      {kMax - 1ns, 1ns, kMax},
      {kMax, -1ns, kMax - 1ns},
      {kLongest, 4s, kLongest + 4s},  // still fits
      {kLongest, 5s, kMax},           // login's five seconds more
      {kMin, -1ns, kMin},
      {kMin, kMin, kMin},
      {kMin, kMax, -1ns},
      {-kLongest, -5s, kMin},
      {-5s, kMin + 5s, kMin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaturatingAdd(c.a, c.b), c.sum) << c.a.count() << " + " << c.b.count();
    EXPECT_EQ(SaturatingAdd(c.b, c.a), c.sum) << c.b.count() << " + " << c.a.count();
  }
}

TEST(SaturatingAdd, TimePointsStopAtTheEndsOfTheClock) {
  using Clock = std::chrono::steady_clock;
  using Point = Clock::time_point;
  // t sits 1000h past the clock's zero, far from both ends, so only the added duration can
  // overflow.
  const Point t = Point() + 1000h;
  // Adding kLongest to t overflows because of t's 1000h offset; adding kMin does not, since 1000h
  // + kMin fits and is the expected offset.
  struct Case {
    Point t;
    nanoseconds d;
    Point sum;
  } cases[] = {
      {t, 5s, t + 5s},
      {t, -5s, t - 5s},
      {t, kMax, Point::max()},
      {t, kLongest, Point::max()},
      {t, kMin, Point() + (1000h + kMin)},
      {Point::max(), 1ns, Point::max()},
      {Point::max(), -1ns, Point::max() - 1ns},
      {Point::min(), -1ns, Point::min()},
      {Point() - 1000h, kMin, Point::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaturatingAdd(c.t, c.d), c.sum) << c.t.time_since_epoch().count() << " + " << c.d.count();
  }
}

}  // namespace
}  // namespace brinwex::base
