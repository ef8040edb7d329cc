// The frame renderer of the tui program: turns each new view (the model's
// text, lines separated by "\n") into the bytes that change the screen from
// the previous frame to it. Only lines that changed are written, each by
// absolute cursor position; no line feed is ever written, so the screen
// never scrolls. Lines are cut to the window's width and the view to its
// height (the top lines are kept). Pure: it returns bytes and never fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/program_msg.hpp"

namespace brinwex::tui {

class Renderer {
 public:
  // The window size; a new size repaints the whole screen on the next
  // frame. A zero width or height means unknown: nothing is cut then.
  void Resize(Size size);
  Size WindowSize() const { return size_; }
  // The next frame clears the screen and draws every line.
  void Repaint() { repaint_ = true; }

  // The bytes that take the screen from the last frame to view, and view
  // becomes the last frame. Empty when nothing changed. Each written line
  // is followed by a reset of the text attributes when it holds escape
  // sequences (so no style leaks into the next line) and by "erase to the
  // end of the line" when it is narrower than the window; rows the last
  // frame used and this one does not are erased.
  std::string Render(std::string_view view);

  // The bytes that put the cursor on a fresh line below the last frame
  // (for a program that leaves its output on the main screen).
  std::string Finish() const;

 private:
  Size size_;
  std::vector<std::string> lines_;       // the last frame, as the view gave it
  std::vector<std::string_view> split_;  // the frame being drawn, kept for its memory
  std::size_t last_bytes_ = 0;           // the size of the last bytes returned
  bool repaint_ = true;
};

}  // namespace brinwex::tui
