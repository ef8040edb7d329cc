// Text helpers shared by the widgets.
#include "tui/width.hpp"
#include "ui/components/widgets.hpp"

namespace brinwex::components {

std::string trimDisplayWidth(std::string_view s, int w) {
  if (w <= 0) return "";
  // Text that already fits is returned as a copy; only wider text goes to tui::Truncate.
  if (tui::StringWidth(s) <= w) return std::string(s);
  return tui::Truncate(s, w);
}

std::string humanizeDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d.count() <= 0) return "0s";
  // Each unit is subtracted before the next is taken: 5430 s gives 1 h, then 30 m from the
  // remaining 1830 s, and the 30 s are dropped because hours show only minutes, giving "1h30m".
  const auto h = duration_cast<hours>(d);
  const auto m = duration_cast<minutes>(d - h);
  const auto s = duration_cast<seconds>(d - h - m);
  if (h.count() > 0) {
    return m.count() > 0 ? std::to_string(h.count()) + "h" + std::to_string(m.count()) + "m"
                         : std::to_string(h.count()) + "h";
  }
  if (m.count() > 0) {
    return s.count() > 0 ? std::to_string(m.count()) + "m" + std::to_string(s.count()) + "s"
                         : std::to_string(m.count()) + "m";
  }
  return std::to_string(s.count()) + "s";
}

std::string formatCount(std::int64_t n) {
  if (n < 0) return "0";
  const std::string digits = std::to_string(n);
  std::string out;
  const std::size_t len = digits.size();
  for (std::size_t i = 0; i < len; ++i) {
    // A comma goes before digit i when the digits left, len - i, are a multiple of three: 1234567
    // gives "1,234,567".
    if (i > 0 && (len - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace brinwex::components
