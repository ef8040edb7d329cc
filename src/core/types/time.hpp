// types::Time: an instant with nanosecond precision and the UTC offset it was
// written with, as timestamps travel between brinwex and brinwexd. Used by the
// IPC records and by anything that shows or compares their times (log lines,
// ages on the dashboard). Parse failures come back as errors::Error values.
//
// Text form (Format/Parse, and the JSON string of every timestamp member):
//   RFC 3339 "2026-03-01T09:30:00.25+01:00": the offset is kept as given
//   ("Z" when it is zero), up to nine fractional digits with trailing zeros
//   removed (no fraction at all for whole seconds); more than nine digits are
//   accepted on input and truncated. The unset time is the zero time, year 1
//   January 1 00:00:00 UTC, written "0001-01-01T00:00:00Z".
//
// Equality: operator== compares instant AND offset (the same value, as read);
// Equal/Before/After/Compare compare instants only, whatever the offsets.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace brinwex::types {

// Calendar fields of a Time in its own offset.
struct CivilTime {
  std::int64_t Year = 1;
  int Month = 1;  // 1..12
  int Day = 1;    // 1..31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Nanosecond = 0;
  bool operator==(const CivilTime&) const = default;
};

class Time {
 public:
  // The zero time: "0001-01-01T00:00:00Z", IsZero() is true.
  Time() = default;

  // The current time in UTC.
  static Time Now();
  // An instant given as seconds and nanoseconds since the Unix epoch (nsec may
  // be outside [0, 1e9); it is carried into the seconds), in UTC.
  static Time Unix(std::int64_t sec, std::int64_t nsec = 0);
  // The time point in UTC, or with the given offset (seconds east of UTC).
  static Time FromSystemClock(std::chrono::system_clock::time_point tp, int offsetSeconds = 0);
  // The calendar fields read in the given offset (Go's time.Date with a fixed
  // zone); out-of-range fields are normalised (month 13 is January next year).
  static Time FromCivil(const CivilTime& c, int offsetSeconds = 0);

  // RFC 3339 as described above. The error never quotes the input.
  static errors::Result<Time> Parse(std::string_view text);
  // RFC 3339 with up to nine fractional digits, trailing zeros removed.
  std::string Format() const;

  // True for the zero instant, whatever the offset.
  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

  // The time point, or nothing when it lies outside what system_clock can
  // hold (the zero time always does on Linux).
  std::optional<std::chrono::system_clock::time_point> ToSystemClock() const;

  std::int64_t UnixSeconds() const { return sec_; }
  // Nanoseconds since the Unix epoch, saturated at the int64 limits.
  std::int64_t UnixNano() const;
  // Nanoseconds within the second, 0..999999999.
  int Nanosecond() const { return nsec_; }
  // Seconds east of UTC this time is written with.
  int Offset() const { return offset_; }
  CivilTime Civil() const;

  // The same instant with another offset.
  Time UTC() const { return In(0); }
  Time In(int offsetSeconds) const;
  // The same instant with the host's local offset at that instant.
  Time Local() const;

  Time Add(std::chrono::nanoseconds d) const;
  // this - other, saturated at the limits of nanoseconds (about 292 years).
  std::chrono::nanoseconds Sub(const Time& other) const;

  bool Equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  bool Before(const Time& o) const { return Compare(o) < 0; }
  bool After(const Time& o) const { return Compare(o) > 0; }
  // -1, 0 or +1 by instant.
  int Compare(const Time& o) const;

  // Same instant and same offset.
  bool operator==(const Time&) const = default;

 private:
  // Unix seconds of 0001-01-01T00:00:00Z.
  static constexpr std::int64_t kZeroUnix = -62135596800;

  std::int64_t sec_ = kZeroUnix;  // seconds since the Unix epoch
  std::int32_t nsec_ = 0;         // 0..999999999
  std::int32_t offset_ = 0;       // seconds east of UTC
};

}  // namespace brinwex::types
