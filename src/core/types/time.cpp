/*
 * Implements Time as Unix seconds, nanoseconds and an offset. Calendar conversion uses day-count
 * formulas with floor division, so dates before 1970 work. Parse checks fixed-position RFC 3339
 * fields and builds the value through FromCivil; Format goes back through Civil. Arithmetic and
 * conversions use overflow-checked builtins and saturate or return nothing instead of wrapping.
 */
#include "core/types/time.hpp"

#include <ctime>
#include <limits>

namespace brinwex::types {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Built once on first use as a function-local static and returned by reference; the message is
// fixed, so it never contains the input.
const errors::Error& errBadTime() {
  static const errors::Error err = errors::Error::New("time: not an RFC 3339 timestamp");
  return err;
}

// C++ division truncates toward zero; this rounds toward negative infinity. Example: floorDiv(-7,
// 2) gives q = -3 with a nonzero remainder and mixed signs, so it returns -4. b must not be 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Counts years from March, so a leap day falls at the end of the year. Check: 1970-01-01 gives y
  // = 1969, era 4, yoe 369, doy 306 and doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil. Example: z = 0 gives doe 135080, yoe 369, doy 306 and mp 10, hence day
// 1, month 1 and year 369 + 1600 + 1 = 1970.
void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

bool isLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// month must be 1..12 because it indexes kDays directly; Parse calls this only after the month
// passed its range check.
int daysIn(int month, std::int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return kDays[month - 1];
}

// Digits s[from, from+n) as a number in [lo, hi], or -1.
int parseField(std::string_view s, size_t from, size_t n, int lo, int hi) {
  int v = 0;
  for (size_t i = from; i < from + n; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v < lo || v > hi ? -1 : v;
}

// width is a minimum and longer numbers are not cut: year 12345 prints as 12345.
void appendPadded(std::string& out, std::int64_t v, int width) {
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

Time Time::Now() { return FromSystemClock(std::chrono::system_clock::now()); }

// Normalises nsec into [0, 1e9). Example: sec 5 and nsec -1 give floorDiv = -1, so sec becomes 4
// and nsec 999999999.
Time Time::Unix(std::int64_t sec, std::int64_t nsec) {
  Time t;
  sec += floorDiv(nsec, kNanosPerSecond);
  nsec -= floorDiv(nsec, kNanosPerSecond) * kNanosPerSecond;
  t.sec_ = sec;
  t.nsec_ = static_cast<std::int32_t>(nsec);
  t.offset_ = 0;
  return t;
}

// floor, not duration_cast, keeps the fraction non-negative before the epoch: -0.5 s splits into
// whole -1 s and frac 0.5 s.
Time Time::FromSystemClock(std::chrono::system_clock::time_point tp, int offsetSeconds) {
  using namespace std::chrono;
  const auto since = tp.time_since_epoch();
  const auto whole = floor<seconds>(since);
  const auto frac = duration_cast<nanoseconds>(since - whole);
  return Unix(whole.count(), frac.count()).In(offsetSeconds);
}

// Only Month is normalised explicitly; Month 13 gives year+1 and month 1, and Month 0 gives year-1
// and month 12. Other out-of-range fields carry through the seconds sum, and the offset is
// subtracted to reach UTC, so 09:30 at +01:00 becomes 08:30 UTC.
Time Time::FromCivil(const CivilTime& c, int offsetSeconds) {
  const std::int64_t month0 = static_cast<std::int64_t>(c.Month) - 1;
  const std::int64_t year = c.Year + floorDiv(month0, 12);
  const int month = static_cast<int>(month0 - floorDiv(month0, 12) * 12) + 1;
  const std::int64_t days = daysFromCivil(year, month, 1) + (c.Day - 1);
  const std::int64_t secs = days * kSecondsPerDay + static_cast<std::int64_t>(c.Hour) * 3600 +
                            static_cast<std::int64_t>(c.Minute) * 60 + c.Second - offsetSeconds;
  return Unix(secs, c.Nanosecond).In(offsetSeconds);
}

errors::Result<Time> Time::Parse(std::string_view s) {
  // 2006-01-02T15:04:05[.999999999](Z|±07:00)
  if (s.size() < 20) return errBadTime();
  const int year = parseField(s, 0, 4, 0, 9999);
  const int month = parseField(s, 5, 2, 1, 12);
  const int hour = parseField(s, 11, 2, 0, 23);
  const int minute = parseField(s, 14, 2, 0, 59);
  const int second = parseField(s, 17, 2, 0, 59);
  if (year < 0 || month < 0 || hour < 0 || minute < 0 || second < 0) return errBadTime();
  // The day's upper bound depends on month and year, so it is parsed last: 2023-02-29 is rejected,
  // while 2024-02-29 is accepted.
  const int day = parseField(s, 8, 2, 1, daysIn(month, year));
  if (day < 0) return errBadTime();
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return errBadTime();
  }
  std::string_view rest = s.substr(19);

  int nsec = 0;
  // A fraction needs at least one digit after the dot. Digits past the ninth are consumed but add
  // nothing once scale reaches 0; for example, .25 gives 250000000.
  if (rest.size() >= 2 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9') {
    size_t n = 1;
    int scale = 100'000'000;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
      if (scale > 0) {
        nsec += (rest[n] - '0') * scale;
        scale /= 10;
      }
      ++n;
    }
    rest.remove_prefix(n);
  }

  int offset = 0;
  // Only an uppercase Z or an exact ±hh:mm is accepted; -05:30 gives -19800 seconds.
  if (rest != "Z") {
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return errBadTime();
    const int oh = parseField(rest, 1, 2, 0, 23);
    const int om = parseField(rest, 4, 2, 0, 59);
    if (oh < 0 || om < 0) return errBadTime();
    offset = (oh * 60 + om) * 60;
    if (rest[0] == '-') offset = -offset;
  }
  return FromCivil(CivilTime{year, month, day, hour, minute, second, nsec}, offset);
}

std::string Time::Format() const {
  const CivilTime c = Civil();
  std::string out;
  // 35 covers the longest usual form: 19 characters of date and time, 10 of fraction and 6 of
  // offset.
  out.reserve(35);
  if (c.Year < 0) {
    out += '-';
    appendPadded(out, -c.Year, 4);
  } else {
    appendPadded(out, c.Year, 4);
  }
  out += '-';
  appendPadded(out, c.Month, 2);
  out += '-';
  appendPadded(out, c.Day, 2);
  out += 'T';
  appendPadded(out, c.Hour, 2);
  out += ':';
  appendPadded(out, c.Minute, 2);
  out += ':';
  appendPadded(out, c.Second, 2);
  // Padded to nine digits and then stripped of trailing zeros: 250000000 becomes 25.
  if (nsec_ != 0) {
    std::string frac;
    appendPadded(frac, nsec_, 9);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  // Like Go: the offset is written in whole minutes, "Z" only when it is 0.
  if (offset_ == 0) {
    out += 'Z';
  } else {
    // Leftover seconds in the offset are dropped: 3661 s prints as +01:01, and a 30 s offset
    // prints as +00:00, not Z.
    int minutes = offset_ / 60;
    if (minutes < 0) {
      out += '-';
      minutes = -minutes;
    } else {
      out += '+';
    }
    appendPadded(out, minutes / 60, 2);
    out += ':';
    appendPadded(out, minutes % 60, 2);
  }
  return out;
}

std::optional<std::chrono::system_clock::time_point> Time::ToSystemClock() const {
  using namespace std::chrono;
  std::int64_t ns = 0;
  // The zero time's seconds times 1e9 exceed the int64 range, so it takes this nullopt branch.
  if (__builtin_mul_overflow(sec_, kNanosPerSecond, &ns) || __builtin_add_overflow(ns, nsec_, &ns)) {
    return std::nullopt;
  }
  // Anything within int64 nanoseconds fits system_clock on Linux (ns ticks)
  // and on macOS (µs ticks).
  return system_clock::time_point(duration_cast<system_clock::duration>(nanoseconds(ns)));
}

std::int64_t Time::UnixNano() const {
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(sec_, kNanosPerSecond, &ns) || __builtin_add_overflow(ns, nsec_, &ns)) {
    // The direction of saturation follows the sign of sec_.
    return sec_ < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return ns;
}

CivilTime Time::Civil() const {
  const std::int64_t local = sec_ + offset_;
  // Floor division keeps secOfDay in [0, 86400): sec -1 at offset 0 gives day -1 and 86399
  // seconds, which is 1969-12-31 23:59:59.
  const std::int64_t days = floorDiv(local, kSecondsPerDay);
  const std::int64_t secOfDay = local - days * kSecondsPerDay;
  CivilTime c;
  civilFromDays(days, c.Year, c.Month, c.Day);
  c.Hour = static_cast<int>(secOfDay / 3600);
  c.Minute = static_cast<int>(secOfDay / 60 % 60);
  c.Second = static_cast<int>(secOfDay % 60);
  c.Nanosecond = nsec_;
  return c;
}

// Changes only the offset, so the result is Equal to the original but unequal under operator==
// when the offsets differ.
Time Time::In(int offsetSeconds) const {
  Time t = *this;
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::Local() const {
  const std::time_t tt = static_cast<std::time_t>(sec_);
  std::tm tm{};
  // Falls back to UTC when the host cannot convert the instant; tm_gmtoff gives the offset in
  // seconds east of UTC.
  if (localtime_r(&tt, &tm) == nullptr) return UTC();
  return In(static_cast<int>(tm.tm_gmtoff));
}

Time Time::Add(std::chrono::nanoseconds d) const {
  const std::int64_t ns = d.count();
  // Truncating division and remainder can leave a negative remainder, which Unix carries: nsec_ 0
  // plus -1 ns gives the previous second and 999999999.
  Time t = Unix(sec_ + ns / kNanosPerSecond, static_cast<std::int64_t>(nsec_) + ns % kNanosPerSecond);
  t.offset_ = offset_;
  return t;
}

std::chrono::nanoseconds Time::Sub(const Time& o) const {
  using std::chrono::nanoseconds;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t ds = 0;
  std::int64_t ns = 0;
  if (__builtin_sub_overflow(sec_, o.sec_, &ds) || __builtin_mul_overflow(ds, kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(nsec_) - o.nsec_, &ns)) {
    // On overflow, the sign of the result comes from comparing the two instants.
    return nanoseconds(Compare(o) < 0 ? kMin : kMax);
  }
  return nanoseconds(ns);
}

// Offsets play no part in the comparison, only seconds and then nanoseconds.
int Time::Compare(const Time& o) const {
  if (sec_ != o.sec_) return sec_ < o.sec_ ? -1 : 1;
  if (nsec_ != o.nsec_) return nsec_ < o.nsec_ ? -1 : 1;
  return 0;
}

}  // namespace brinwex::types
