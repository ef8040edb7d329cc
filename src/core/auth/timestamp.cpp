/*
 * Converts between Timestamp's stored form (Unix seconds, nanoseconds and an offset in seconds)
 * and RFC 3339 text or system_clock time points. Parse checks the text field by field, turns the
 * local date and time into Unix seconds through daysFromCivil, then subtracts the offset. Format
 * adds the offset back, splits the result into days and seconds of the day, and rebuilds the date
 * through civilFromDays. Keeping the offset lets Format write the instant in the zone it was read
 * with.
 */
#include "core/auth/timestamp.hpp"

#include <cstdio>

namespace brinwex::auth {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at a year's end; 2024-02-01 is handled as year 2023.
  y -= m <= 2;
  // Floor division into 400-year eras keeps negative years in the right era: y = -1 gives (-1 -
  // 399) / 400 = -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // 719468 moves day 0 from 1970-01-01 to 0000-03-01, undoing daysFromCivil's final subtraction;
  // daysFromCivil(1970, 1, 1) returns 0.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Rounds toward negative infinity, unlike plain division: floorDiv(-1, 86400) is -1, so one second
// before 1970 is 1969-12-31 with 86399 seconds left.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  // A field running past the end fails instead of reading out of range.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

unsigned daysIn(int64_t y, int m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

}  // namespace

Timestamp Timestamp::FromTimePoint(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  Timestamp ts;
  // Floor division keeps nsec_ in [0, 1e9) before 1970: -1 ns gives sec_ -1 and nsec_ 999999999.
  ts.sec_ = floorDiv(ns, 1000000000);
  ts.nsec_ = static_cast<int32_t>(ns - ts.sec_ * 1000000000);
  ts.offset_ = 0;
  return ts;
}

std::chrono::system_clock::time_point Timestamp::ToTimePoint() const {
  // Instants outside the clock's range are clamped to its ends.
  constexpr int64_t kMaxSec = INT64_MAX / 1000000000 - 1;
  if (sec_ <= -kMaxSec) return std::chrono::system_clock::time_point::min();
  if (sec_ >= kMaxSec) return std::chrono::system_clock::time_point::max();
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(sec_ * 1000000000 + nsec_)));
}

errors::Result<Timestamp> Timestamp::Parse(std::string_view s) {
  auto bad = [&] { return errors::Error::New("parsing time \"" + std::string(s) + "\" as RFC 3339: invalid"); };
  int year, mon, day, hour, min, sec;
  // digits checks its own bounds; the size check covers the separators read by index, s[4] through
  // s[16].
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mon) || s[7] != '-' ||
      !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, min) ||
      s[16] != ':' || !digits(s, 17, 2, sec))
    return bad();
  if (mon < 1 || mon > 12 || day < 1 || static_cast<unsigned>(day) > daysIn(year, mon) || hour > 23 || min > 59 ||
      sec > 59)
    return bad();
  size_t i = 19;
  int32_t nsec = 0;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    // Digits past the ninth are accepted but add nothing; ".5" gives 500000000 ns.
    int scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (scale > 0) {
        nsec += (s[i] - '0') * scale;
        scale /= 10;
      }
      i++;
    }
    if (i == start) return bad();
  }
  int offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    // The i + 3 check keeps s[i + 3] in range before it is read; digits bounds the minutes.
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return bad();
    // "-05:30" gives -19800 seconds.
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  Timestamp ts;
  // The fields are local time; taking off the offset gives UTC, so 10:00:00+01:00 is stored as
  // 09:00:00 UTC.
  int64_t local = daysFromCivil(year, static_cast<unsigned>(mon), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
                  min * 60 + sec;
  ts.sec_ = local - offset;
  ts.nsec_ = nsec;
  ts.offset_ = offset;
  return ts;
}

std::string Timestamp::Format() const {
  int64_t local = sec_ + offset_;
  int64_t days = floorDiv(local, 86400);
  int64_t rem = local - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                        static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
  std::string out(buf, static_cast<size_t>(n));
  if (nsec_ != 0) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09d", nsec_);
    std::string_view fs(f);
    while (fs.back() == '0') fs.remove_suffix(1);
    out += fs;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    int o = offset_ < 0 ? -offset_ : offset_;
    // Seconds within the offset are not printed; Parse only produces whole minutes.
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_ < 0 ? '-' : '+', o / 3600, o / 60 % 60);
    out += buf;
  }
  return out;
}

}  // namespace brinwex::auth
