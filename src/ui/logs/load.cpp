// The first full read of "brinwexd.log": readLogFile. The file is read from
// its end: the service writes in time order, so the newest lines come
// first, and once `cap` entries are held a line older than all of them is
// passed over on the time it starts with, without building its entry.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "ui/logs/entry.hpp"
#include "ui/logs/lines.hpp"

namespace brinwex::logs {
namespace {

struct Item {
  Entry entry;
  std::int64_t at;  // where its line starts: the file order
};

bool before(const Item& a, const Item& b) {
  return newerFirst(a.entry.Timestamp, std::size_t(a.at), b.entry.Timestamp, std::size_t(b.at));
}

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
bool leadingTime(std::string_view line, TimeReader& times, types::Time& out) {
  constexpr std::string_view kOpen = R"({"ts":")";
  std::string_view text;
  if (line.starts_with(kOpen)) {
    const std::size_t close = line.find('"', kOpen.size());
    if (close == std::string_view::npos || line.back() != '}') return false;
    text = line.substr(kOpen.size(), close - kOpen.size());
  } else if (!line.empty() && line.front() >= '0' && line.front() <= '9') {
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos || line.find(' ', first + 1) == std::string_view::npos) return false;
    text = line.substr(0, first);
  } else {
    return false;
  }
  const auto t = times.Read(text);
  if (!t || t->IsZero()) return false;
  out = *t;
  return true;
}

}  // namespace

std::vector<Entry> readLogFile(const std::string& path, std::size_t cap, errors::Error* notRegular) {
  if (cap == 0 || path.empty()) return {};
  const internal::OpenedLog opened = internal::openLogFile(path);
  if (!opened.fd) {
    // Missing or unreadable shows as an empty log; a FIFO, device or
    // directory at the path is worth telling.
    if (notRegular != nullptr && opened.notRegular) *notRegular = opened.err;
    return {};
  }
  struct stat st {};
  if (::fstat(opened.fd.Get(), &st) != 0) return {};

  const types::Time now = types::Time::Now();
  internal::ReverseLineReader reader(opened.fd.Get(), st.st_size, kMaxLineBytes);
  std::vector<Item> items;
  // Once cap entries are held: no line older than this can be kept.
  std::optional<types::Time> floor;
  TimeReader times;
  std::string_view line;
  while (true) {
    using Status = internal::ReverseLineReader::Status;
    const Status s = reader.Prev(line);
    if (s == Status::TooLong) {
      // An overlong line ends the reading: nothing after it is shown.
      items.clear();
      floor.reset();
      continue;
    }
    if (s != Status::Line) break;
    types::Time at;
    if (floor && leadingTime(line, times, at) && at.Before(*floor)) continue;
    items.push_back(Item{parseLine(line, now), reader.LineStart()});
    if (!floor && items.size() == cap) {
      floor = std::min_element(items.begin(), items.end(), [](const Item& a, const Item& b) {
                return a.entry.Timestamp.Before(b.entry.Timestamp);
              })->entry.Timestamp;
    }
    // Only the cap newest can be kept: drop the rest whenever the list
    // reaches twice the cap, so the work stays linear and memory bounded.
    if (items.size() >= 2 * cap) {
      std::nth_element(items.begin(), items.begin() + std::ptrdiff_t(cap - 1), items.end(), before);
      items.resize(cap);
      floor = items.back().entry.Timestamp;
    }
  }
  const std::size_t keep = std::min(cap, items.size());
  std::partial_sort(items.begin(), items.begin() + std::ptrdiff_t(keep), items.end(), before);
  std::vector<Entry> out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.push_back(std::move(items[i].entry));
  return out;
}

}  // namespace brinwex::logs
