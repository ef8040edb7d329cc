// The frame renderer of the tui program: turns each new view (the model's
// text, lines separated by "\n") into the bytes that change the screen from
// the previous frame to it. It keeps what each screen cell shows (text,
// colours, attributes) and writes only the cells that change: a changed
// row from its first changed cell through its last (with the unchanged
// cells between two changes skipped when a cursor move is shorter), each
// colour sequence only when the colour changes. Blank cells are left to
// the terminal's erase wherever that is shorter: a full repaint clears the
// screen with the background most blank cells have, so those rows cost
// nothing, and a row's trailing blanks are erased to its end. No line feed
// is ever written, so the screen never scrolls. Lines are cut to the
// window's width and the view to its height (the top lines are kept); a
// cell past the end of a line shows the default background. A line holding
// escapes other than SGR colours and attributes is written whole, as it is.
// Pure: it returns bytes and never fails.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/cells.hpp"
#include "tui/program_msg.hpp"

namespace brinwex::tui {

class Renderer {
 public:
  // The window size; a new size repaints the whole screen on the next
  // frame. A zero width or height means unknown: nothing is cut then.
  void Resize(Size size);
  Size WindowSize() const { return size_; }
  // The next frame clears the screen and draws every line; it also stops
  // trusting the colours the terminal was last left with.
  void Repaint() { repaint_ = true; }

  // The bytes that take the screen from the last frame to view, and view
  // becomes the last frame. Empty when nothing changed. The colours and
  // attributes of the last cell written stay set after the bytes (the next
  // frame goes on from them); Finish, and the terminal's own restore, set
  // them back to the default.
  std::string Render(std::string_view view);

  // The bytes that reset the colours and put the cursor on a fresh line
  // below the last frame (for a program that leaves its output on the main
  // screen).
  std::string Finish() const;

 private:
  // What a repaint learns of a row's cells, kept with them while its line
  // stays the same.
  struct RowMemo {
    std::vector<std::pair<cells::Colour, std::size_t>> blanks;  // plain blanks by background
    // spans and tail: the row's cells that differ from blanks of span_bg,
    // and where its trailing blanks begin.
    bool spanned = false;
    cells::Colour span_bg = 0;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t tail = 0;
  };
  struct ScreenRow {
    cells::Row row;     // what the row shows, when known
    std::string line;   // the view line it was drawn from
    bool drawn = false; // line is what the row shows
    bool opaque = false;  // written whole: its cells are not known
    // Cleared and not drawn on since: every cell a plain blank of
    // blank_bg (row then holds no cells).
    bool blank = false;
    cells::Colour blank_bg = 0;
    int width = 0;         // the width row was cut to
    bool counted = false;  // memo holds what a repaint learnt of row
    RowMemo memo;
  };

  void DrawRow(std::string& out, int r, ScreenRow& screen, cells::Row& want, RowMemo* memo);
  void DrawOpaque(std::string& out, int r, std::string_view line);
  void MoveTo(std::string& out, int row, int col);
  void SetPen(std::string& out, const cells::Pen& pen) {
    if (pen_known_ && pen_ == pen) return;
    cells::AppendPen(out, pen_, pen_known_, pen);
    pen_ = pen;
    pen_known_ = true;
  }

  Size size_;
  std::vector<ScreenRow> screen_;
  std::vector<std::string_view> split_;  // the frame being drawn, kept for its memory
  std::vector<cells::Row> wants_;        // its rows read into cells, likewise
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::vector<unsigned char> read_, ok_;  // per row of the frame being drawn
  // The plain blanks by background of each row read for a repaint, and of
  // the whole frame.
  std::vector<RowMemo> want_memos_;
  std::vector<std::pair<cells::Colour, std::size_t>> frame_blanks_;
  std::size_t last_bytes_ = 0;  // the size of the last bytes returned
  std::size_t last_lines_ = 0;  // the lines of the last frame
  bool repaint_ = true;
  cells::Pen pen_;  // what the terminal draws with after the last bytes
  bool pen_known_ = false;
  int cur_row_ = -1, cur_col_ = -1;  // the cursor, -1 when not known
};

}  // namespace brinwex::tui
