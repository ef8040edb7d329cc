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

// Time::Parse for the form the service writes, "2026-03-01T10:00:00.123Z"
// (UTC, any number of fractional digits), keeping the day of the last date
// read: the calendar arithmetic is most of what Parse costs, and the lines
// of a log share their dates. Any other form goes to Time::Parse.
class TimeReader {
 public:
  std::optional<types::Time> Read(std::string_view s) {
    if (s.size() < 20 || s.back() != 'Z' || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
        s[16] != ':') {
      return parse(s);
    }
    const int hour = twoDigits(s, 11, 23), minute = twoDigits(s, 14, 59), second = twoDigits(s, 17, 59);
    if (hour < 0 || minute < 0 || second < 0) return parse(s);
    // Between the seconds and the "Z": nothing, or "." and digits only.
    const std::string_view fraction = s.substr(19, s.size() - 20);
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
    if (!known_ || s.compare(0, 10, std::string_view(date_, 10)) != 0) {
      // A new date: Parse checks it (and the rest) and gives its start.
      auto t = parse(s);
      if (!t) return t;
      s.copy(date_, 10);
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
  std::int64_t dayStart_ = 0;  // Unix seconds of date_ at 00:00Z
  bool known_ = false;
};

// The time of a line in one of the two forms the service writes, read
// without building the entry: a JSON object whose first member is "ts", or
// a text line of at least three parts that starts with its time. False
// when the line has neither form, or its time is missing or zero (parseLine
// then gives it the current time). A line that opens like a JSON entry
// counts with the time it opens with, even when it does not decode or names
// "ts" again further on.
bool leadingTime(std::string_view line, TimeReader& times, types::Time& out);

}  // namespace brinwex::logs::internal
