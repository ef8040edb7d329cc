// Rendered text that carries the width of each of its lines: the layers of
// a frame (a tab's view, the frame's padding) pass lines on with the width
// measured where they were made, instead of measuring them again. Nothing
// here fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brinwex::tui {

// One line (no "\n") and its width in cells (tui/width.hpp).
struct Line {
  std::string text;
  int width = 0;
};

class Block {
 public:
  // text split at "\n" (an empty text is one empty line), each line measured.
  static Block Measure(std::string_view text);

  // A line whose width is known; it holds no "\n".
  void Push(std::string text, int width) { lines_.push_back(Line{std::move(text), width}); }
  // Each line of text, measured.
  void PushText(std::string_view text);

  const std::vector<Line>& Lines() const { return lines_; }
  std::vector<Line>& Lines() { return lines_; }
  std::size_t Height() const { return lines_.size(); }
  // The lines joined by "\n".
  std::string Join() const;

 private:
  std::vector<Line> lines_;
};

}  // namespace brinwex::tui
