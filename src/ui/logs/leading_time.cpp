#include "ui/logs/leading_time.hpp"

namespace brinwex::logs::internal {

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

}  // namespace brinwex::logs::internal
