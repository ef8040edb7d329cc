/*
 * Splits text into lines at each "\n", stores each with its cell width from StringWidth, and joins
 * them back with "\n", so Join after Measure gives back the measured text.
 */
#include "tui/block.hpp"

#include "tui/width.hpp"

namespace brinwex::tui {

Block Block::Measure(std::string_view text) {
  Block b;
  b.PushText(text);
  return b;
}

void Block::PushText(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    // A trailing "\n" leaves an empty last line: "a\n" gives "a" and "".
    const std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    lines_.push_back(Line{std::string(line), StringWidth(line)});
    if (nl == std::string_view::npos) return;
    start = nl + 1;
  }
}

std::string Block::Join() const {
  std::size_t total = 0;
  // One byte per line for the "\n" separators, one more than Join needs.
  for (const Line& l : lines_) total += l.text.size() + 1;
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines_[i].text;
  }
  return out;
}

}  // namespace brinwex::tui
