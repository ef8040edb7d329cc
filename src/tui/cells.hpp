// Screen cells for the frame renderer: what one cell shows (its text and its
// pen: colours and attributes), one line of view text read into cells, and
// the shortest SGR sequence that takes the terminal from one pen to another.
// Nothing here fails: a line whose escapes or control characters the cells
// cannot model is reported as such, and the renderer writes it whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brinwex::tui::cells {

// A colour as the view gave it: 0 is the terminal's default; otherwise the
// top byte says the kind (kBasic: value 0-15, the 16 named colours;
// kIndexed: value 0-255; kRGB: value 0xRRGGBB).
using Colour = std::uint32_t;
inline constexpr Colour kBasic = 1u << 24;
inline constexpr Colour kIndexed = 2u << 24;
inline constexpr Colour kRGB = 3u << 24;

enum Attr : std::uint16_t {
  kBold = 1,
  kFaint = 2,
  kItalic = 4,
  kUnderline = 8,
  kBlink = 16,
  kReverse = 32,
  kConceal = 64,
  kStrike = 128,
};

struct Pen {
  Colour fg = 0;
  Colour bg = 0;
  std::uint16_t attrs = 0;
  bool operator==(const Pen&) const = default;
};

// Attributes that show on a blank cell: with none of them a space looks
// like its background alone, as the terminal's erase leaves it.
inline constexpr std::uint16_t kShowOnBlank = kUnderline | kReverse | kStrike;

// One cell: its text is text[off, off + len) of the row; len 0 marks the
// further cells of a wide character (width 0), which its first cell draws.
struct Cell {
  std::uint32_t off = 0;
  std::uint16_t len = 0;
  std::uint8_t width = 1;
  Pen pen;
};

struct Row {
  std::string text;         // the cells' text, one after the other
  std::vector<Cell> cells;  // one per column from the left
  void Clear() {
    text.clear();
    cells.clear();
  }
  std::string_view Text(const Cell& c) const { return std::string_view(text).substr(c.off, c.len); }
  // Appends n blank cells (a space) with pen.
  void AppendBlanks(std::size_t n, const Pen& pen);
};

// True for a space whose pen shows nothing but its background.
inline bool IsPlainBlank(const Row& row, const Cell& c) {
  return c.len == 1 && row.text[c.off] == ' ' && (c.pen.attrs & kShowOnBlank) == 0;
}

// Whether two cells look the same on the screen: the same text and pen, or
// both plain blanks on the same background.
inline bool SameLook(const Row& a, const Cell& ca, const Row& b, const Cell& cb) {
  if (ca.len != cb.len || ca.width != cb.width) return false;
  if (ca.len == 1) {
    const char x = a.text[ca.off];
    if (x != b.text[cb.off]) return false;
    if (x == ' ' && (ca.pen.attrs & kShowOnBlank) == 0 && (cb.pen.attrs & kShowOnBlank) == 0) {
      return ca.pen.bg == cb.pen.bg;
    }
    return ca.pen == cb.pen;
  }
  return ca.pen == cb.pen && a.Text(ca) == b.Text(cb);
}

// Reads line (the text of one row, starting with the default pen) into
// row, at most max_cells cells when max_cells > 0: a wide character that
// would cross that edge is left out, and so is everything after it. False
// when the line holds an escape other than SGR, SGR parameters not
// modelled here, a control character, or a zero-width cluster with no cell
// before it; row is then unspecified.
bool ReadRow(std::string_view line, int max_cells, Row& row);

// Appends the SGR sequence that takes the terminal from pen `from` (any pen
// when from_known is false) to `to`: nothing when they are equal, else the
// shorter of the changes alone and a reset followed by all of `to`.
void AppendPen(std::string& out, const Pen& from, bool from_known, const Pen& to);

}  // namespace brinwex::tui::cells
