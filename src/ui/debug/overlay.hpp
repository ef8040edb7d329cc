// The debug panel's text: the newest lines of the dashboard logger's ring,
// each cut to the panel's width.
#pragma once

#include <memory>
#include <string>

#include "core/logging/ring.hpp"

namespace brinwex::debug {

struct Overlay {
  // How many of the newest lines to skip.
  int ScrollOffset = 0;
  // Cells each line is cut to; 0 or less: not cut.
  int Width = 0;

  // At most maxLines lines (20 when below 1), oldest first;
  // "(debug) no ring buffer" without a ring, "(debug) ring is empty" when
  // it holds nothing.
  std::string Render(const std::shared_ptr<logging::RingBuffer>& ring, int maxLines) const;
};

}  // namespace brinwex::debug
