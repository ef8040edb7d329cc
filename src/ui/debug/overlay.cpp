#include "ui/debug/overlay.hpp"

#include <algorithm>

#include "tui/sanitize.hpp"
#include "tui/width.hpp"

namespace brinwex::debug {

std::string Overlay::Render(const std::shared_ptr<logging::RingBuffer>& ring, int maxLines) const {
  if (maxLines < 1) maxLines = 20;
  if (!ring) return "(debug) no ring buffer";
  const auto lines = ring->Snapshot();
  if (lines.empty()) return "(debug) ring is empty";
  const int n = static_cast<int>(lines.size());
  int end = n - std::max(ScrollOffset, 0);
  end = std::max(end, 0);
  const int start = std::max(end - maxLines, 0);
  std::string out;
  for (int i = start; i < end; ++i) {
    // Ring lines hold service texts (errors, names); they are made safe
    // for the terminal before they are measured and cut.
    std::string line = tui::Sanitize(lines[i]);
    if (Width > 0) line = tui::Truncate(line, Width);
    if (i > start) out += "\n";
    out += line;
  }
  return out;
}

}  // namespace brinwex::debug
