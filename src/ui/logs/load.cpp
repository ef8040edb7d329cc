// The first full read of "brinwexd.log": readLogFile.
#include <unistd.h>

#include <algorithm>

#include "ui/logs/entry.hpp"
#include "ui/logs/lines.hpp"

namespace brinwex::logs {

std::vector<Entry> readLogFile(const std::string& path, std::size_t cap, errors::Error* notRegular) {
  struct Item {
    Entry entry;
    std::size_t seq;
  };
  const auto before = [](const Item& a, const Item& b) {
    return newerFirst(a.entry.Timestamp, a.seq, b.entry.Timestamp, b.seq);
  };
  std::vector<Item> items;
  if (cap == 0 || path.empty()) return {};
  const internal::OpenedLog opened = internal::openLogFile(path);
  if (opened.fd < 0) {
    // Missing or unreadable shows as an empty log; a FIFO, device or
    // directory at the path is worth telling.
    if (notRegular != nullptr && opened.notRegular) *notRegular = opened.err;
    return {};
  }
  const int fd = opened.fd;
  internal::LineReader reader(fd, 0, kMaxLineBytes);
  std::string_view line;
  std::size_t seq = 0;
  while (reader.Next(line) == internal::LineReader::Status::Line) {
    items.push_back(Item{parseLine(line), seq++});
    // Only the cap newest can be kept: drop the rest whenever the list
    // reaches twice the cap, so the work stays linear and memory bounded.
    if (items.size() >= 2 * cap) {
      std::nth_element(items.begin(), items.begin() + std::ptrdiff_t(cap), items.end(), before);
      items.resize(cap);
    }
  }
  ::close(fd);
  const std::size_t keep = std::min(cap, items.size());
  std::partial_sort(items.begin(), items.begin() + std::ptrdiff_t(keep), items.end(), before);
  std::vector<Entry> out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.push_back(std::move(items[i].entry));
  return out;
}

}  // namespace brinwex::logs
