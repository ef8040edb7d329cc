// The time of a log line read without building its entry, for the first
// load of the log: once it holds as many entries as it keeps, a line older
// than all of them is passed over on its time alone. Internal to logs; a
// line whose time cannot be read this way is reported as such (false), and
// the caller reads the whole line.
#pragma once

#include <cstdint>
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

}  // namespace brinwex::logs::internal
