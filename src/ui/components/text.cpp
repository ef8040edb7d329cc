// Text helpers shared by the widgets.
#include "tui/width.hpp"
#include "ui/components/widgets.hpp"

namespace brinwex::components {

std::string trimDisplayWidth(std::string_view s, int w) {
  if (w <= 0) return "";
  if (tui::StringWidth(s) <= w) return std::string(s);
  return tui::Truncate(s, w);
}

std::string humanizeDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d.count() <= 0) return "0s";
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

}  // namespace brinwex::components
