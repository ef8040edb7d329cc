// A point in time as auth.json stores it: RFC 3339 text with up to nine
// fractional digits and the UTC offset it was written with, from year 1
// (the zero time, "0001-01-01T00:00:00Z", meaning "unset") to year 9999.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace brinwex::auth {

class Timestamp {
 public:
  // The zero time.
  Timestamp() = default;
  // An instant in UTC.
  static Timestamp FromTimePoint(std::chrono::system_clock::time_point t);
  // RFC 3339 ("2026-01-02T03:04:05.5+01:00"); error for anything else.
  static errors::Result<Timestamp> Parse(std::string_view text);

  bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  // RFC 3339 with trailing fractional zeros removed, "Z" for offset 0.
  std::string Format() const;
  std::chrono::system_clock::time_point ToTimePoint() const;
  int OffsetSeconds() const { return offset_; }

  // Instants compare regardless of their offsets.
  bool Before(const Timestamp& o) const { return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_); }
  bool Equal(const Timestamp& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  // Same instant and same offset.
  bool operator==(const Timestamp& o) const = default;

 private:
  static constexpr int64_t kZeroSec = -62135596800;  // 0001-01-01T00:00:00Z in Unix seconds
  int64_t sec_ = kZeroSec;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

}  // namespace brinwex::auth
