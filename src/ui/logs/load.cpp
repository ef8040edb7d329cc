// The first full read of "brinwexd.log": readLogFile. The file is read from
// its end: the service writes in time order, so the newest lines come
// first, and once `cap` entries are held a line older than all of them is
// passed over on the time it starts with, without building its entry.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "ui/logs/entry.hpp"
#include "ui/logs/leading_time.hpp"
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
  items.reserve(std::min<std::size_t>(cap, 1 << 16) + 1);
  // Once cap entries are held: no line older than this can be kept.
  std::optional<types::Time> floor;
  std::int64_t floorSec = 0;  // floor as Unix seconds and nanoseconds
  std::int32_t floorNsec = 0;
  const auto setFloor = [&](const types::Time& t) {
    floor = t;
    floorSec = t.UnixSeconds();
    floorNsec = std::int32_t(t.Nanosecond());
  };
  internal::TimeReader times;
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
    std::int64_t sec = 0;
    std::int32_t nsec = 0;
    if (floor && internal::leadingUnix(line, times, sec, nsec) &&
        (sec < floorSec || (sec == floorSec && nsec < floorNsec))) {
      continue;
    }
    items.push_back(Item{parseLine(line, now), reader.LineStart()});
    if (!floor && items.size() == cap) {
      setFloor(std::min_element(items.begin(), items.end(), [](const Item& a, const Item& b) {
                 return a.entry.Timestamp.Before(b.entry.Timestamp);
               })->entry.Timestamp);
    }
    // Only the cap newest can be kept: drop the rest whenever the list
    // reaches twice the cap, so the work stays linear and memory bounded.
    if (items.size() >= 2 * cap) {
      std::nth_element(items.begin(), items.begin() + std::ptrdiff_t(cap - 1), items.end(), before);
      items.resize(cap);
      setFloor(items.back().entry.Timestamp);
    }
  }
  // Sorted by position, each entry then moved once: moving entries about
  // in the sort cost more than reading the file's older lines.
  const std::size_t keep = std::min(cap, items.size());
  std::vector<std::uint32_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = std::uint32_t(i);
  std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(keep), order.end(),
                    [&items](std::uint32_t a, std::uint32_t b) { return before(items[a], items[b]); });
  std::vector<Entry> out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.push_back(std::move(items[order[i]].entry));
  return out;
}

}  // namespace brinwex::logs
