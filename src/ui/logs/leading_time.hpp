// The time of a log line read without building its entry, for the first
// load of the log: once it holds as many entries as it keeps, a line older
// than all of them is passed over on its time alone. Internal to logs; a
// line whose time cannot be read this way is reported as such (false), and
// the caller reads the whole line.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/types/time.hpp"

namespace brinwex::logs::internal {

// Time::Parse for the forms the service writes, "2026-03-01T10:00:00.123Z"
// and "2026-03-01T11:00:00.123+01:00" (any number of fractional digits),
// keeping the start of the day of the last date and zone read: the
// calendar arithmetic is most of what Parse costs, and the lines of a log
// share their dates and zones. Any other form goes to Time::Parse. The
// times it returns are right for ordering; their zone may be UTC.
class TimeReader {
 public:
  std::optional<types::Time> Read(std::string_view s) {
    std::int64_t sec = 0;
    std::int32_t nsec = 0;
    if (sameDay(s, sec, nsec)) return types::Time::Unix(sec, nsec);
    return readNewDay(s);
  }

  // The instant Read gives, as Unix seconds and nanoseconds within the
  // second; false where Read gives nothing. The first load calls this for
  // every line it may pass over, so a time on the date and zone read last
  // costs no call.
  bool ReadUnix(std::string_view s, std::int64_t& sec, std::int32_t& nsec) {
    if (sameDay(s, sec, nsec)) return true;
    const auto t = readNewDay(s);
    if (!t) return false;
    sec = t->UnixSeconds();
    nsec = std::int32_t(t->Nanosecond());
    return true;
  }

  // A text line that begins with a time on the date and in the zone read
  // last, then a space, and holds a second space: the time as ReadUnix
  // gives that first part; false for anything else (including the zero
  // time's day), which the caller then reads the long way.
  bool TextLineUnix(std::string_view line, std::int64_t& sec, std::int32_t& nsec) const {
    const char* p = line.data();
    const std::size_t n = line.size();
    if (!known_ || n < 21 + zoneLen_ || std::memcmp(p, date_, 10) != 0) return false;
    if (p[10] != 'T' || p[13] != ':' || p[16] != ':') return false;
    const int hour = twoDigits(line, 11, 23), minute = twoDigits(line, 14, 59), second = twoDigits(line, 17, 59);
    if (hour < 0 || minute < 0 || second < 0) return false;
    std::size_t i = 19;
    std::int32_t ns = 0;
    if (p[i] == '.' && !fraction(p, ++i, n, ns)) return false;
    // The zone, then the first space; the second must follow somewhere.
    if (n - i < zoneLen_ + 2 || p[i + zoneLen_] != ' ') return false;
    if (zoneLen_ == 1 ? p[i] != 'Z' : std::memcmp(p + i, zone_, 6) != 0) return false;
    std::size_t j = i + zoneLen_ + 1;
    while (j < n && p[j] != ' ') ++j;
    if (j == n) return false;
    sec = dayStart_ + std::int64_t(hour) * 3600 + minute * 60 + second;
    if (sec == kZeroDay && ns == 0) return false;
    nsec = ns;
    return true;
  }

 private:
  // The digits of a fraction of a second from p[i] on (i is left after
  // them), before `end`, as nanoseconds: digits past the ninth count for
  // nothing. False when there is none.
  static bool fraction(const char* p, std::size_t& i, std::size_t end, std::int32_t& ns) {
    static constexpr std::int32_t kScale[10] = {0,         100'000'000, 10'000'000, 1'000'000, 100'000,
                                                10'000,    1'000,       100,        10,        1};
    const std::size_t from = i;
    std::int32_t v = 0;
    for (; i < end && static_cast<unsigned char>(p[i] - '0') <= 9; ++i) {
      if (i - from < 9) v = v * 10 + (p[i] - '0');
    }
    const std::size_t digits = i - from;
    if (digits == 0) return false;
    ns = digits >= 9 ? v : v * kScale[digits];
    return true;
  }

  static constexpr std::int64_t kZeroDay = -62135596800;  // Unix seconds of the zero time

  // The short way: s is on the date and in the zone read last, in the form
  // the service writes; false for anything else (readNewDay decides then).
  bool sameDay(std::string_view s, std::int64_t& sec, std::int32_t& nsec) const {
    const char* p = s.data();
    const std::size_t n = s.size();
    if (!known_ || n < 19 + zoneLen_ || std::memcmp(p, date_, 10) != 0) return false;
    if (zoneLen_ == 1 ? p[n - 1] != 'Z' : std::memcmp(p + n - 6, zone_, 6) != 0) return false;
    if (p[10] != 'T' || p[13] != ':' || p[16] != ':') return false;
    const int hour = twoDigits(s, 11, 23), minute = twoDigits(s, 14, 59), second = twoDigits(s, 17, 59);
    if (hour < 0 || minute < 0 || second < 0) return false;
    // Between the seconds and the zone: nothing, or "." and digits only.
    const std::size_t fracEnd = n - zoneLen_;
    std::int32_t ns = 0;
    if (fracEnd > 19) {
      std::size_t i = 20;
      if (p[19] != '.' || !fraction(p, i, fracEnd, ns) || i != fracEnd) return false;
    }
    sec = dayStart_ + std::int64_t(hour) * 3600 + minute * 60 + second;
    nsec = ns;
    return true;
  }

  // Read for a time on another date or in another zone than the last one,
  // or in a form other than the service's.
  std::optional<types::Time> readNewDay(std::string_view s) {
    // The zone: "Z", or a sign, two digits, ":" and two digits.
    std::size_t zone = 0;
    if (!s.empty() && s.back() == 'Z') {
      zone = 1;
    } else if (s.size() >= 6 && (s[s.size() - 6] == '+' || s[s.size() - 6] == '-') && s[s.size() - 3] == ':') {
      zone = 6;
    }
    if (zone == 0 || s.size() < 19 + zone || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
        s[16] != ':') {
      return parse(s);
    }
    const int hour = twoDigits(s, 11, 23), minute = twoDigits(s, 14, 59), second = twoDigits(s, 17, 59);
    if (hour < 0 || minute < 0 || second < 0) return parse(s);
    // Between the seconds and the zone: nothing, or "." and digits only.
    const std::string_view fraction = s.substr(19, s.size() - 19 - zone);
    int nsec = 0;
    if (!fraction.empty()) {
      if (fraction.size() < 2 || fraction[0] != '.') return parse(s);
      int scale = 100'000'000;
      for (std::size_t i = 1; i < fraction.size(); ++i) {
        const char c = fraction[i];
        if (c < '0' || c > '9') return parse(s);
        nsec += (c - '0') * scale;
        scale /= 10;
      }
    }
    const std::int64_t secOfDay = std::int64_t(hour) * 3600 + minute * 60 + second;
    const std::string_view zoneText = s.substr(s.size() - zone);
    if (!known_ || s.compare(0, 10, std::string_view(date_, 10)) != 0 ||
        zoneText != std::string_view(zone_, zoneLen_)) {
      // A new date or zone: Parse checks them (and the rest) and gives the
      // start of that day in that zone.
      auto t = parse(s);
      if (!t) return t;
      s.copy(date_, 10);
      zoneText.copy(zone_, zone);
      zoneLen_ = zone;
      dayStart_ = t->UnixSeconds() - secOfDay;
      known_ = true;
      return t;
    }
    return types::Time::Unix(dayStart_ + secOfDay, nsec);
  }

 private:
  static std::optional<types::Time> parse(std::string_view s) {
    auto t = types::Time::Parse(s);
    if (!t) return std::nullopt;
    return *t;
  }
  // The two digits at s[i] as a number up to max, or -1.
  static int twoDigits(std::string_view s, std::size_t i, int max) {
    const char a = s[i], b = s[i + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    const int v = (a - '0') * 10 + (b - '0');
    return v <= max ? v : -1;
  }

  char date_[10] = {};
  char zone_[6] = {};
  std::size_t zoneLen_ = 0;
  std::int64_t dayStart_ = 0;  // Unix seconds of date_ at 00:00 in zone_
  bool known_ = false;
};

// The time of a line in the forms the service writes, read without
// building the entry: a JSON object with a top-level "ts" member (members
// in any order, any white space between them), or a text line of at least
// three parts that starts with its time. False when the line has neither
// form, its time is missing or zero (parseLine then gives it the current
// time), or the "ts" member comes after a nested object or array or a
// string holding "{" or "[" (the whole line must be read then). A line
// that looks like a JSON entry counts with the time of a "ts" member it
// holds (the last one when the service wrote it last), even when it does
// not decode or names "ts" twice.
bool leadingTime(std::string_view line, TimeReader& times, types::Time& out);
// The same time as Unix seconds and nanoseconds within the second, for the
// first load's test of every line against the oldest entry it keeps.
bool leadingUnix(std::string_view line, TimeReader& times, std::int64_t& sec, std::int32_t& nsec);

}  // namespace brinwex::logs::internal
