// Display width of terminal text, measured in cells as a terminal moves its
// cursor: each code point of a grapheme cluster (by utf8proc) adds its own
// cells (wide characters two, spacing marks one, combining marks, joiners
// and variation selectors none), escape sequences and control characters
// none. Also ANSI-aware cutting to a width. Used by the styling
// library, layout helpers and every widget; nothing here fails (bytes that
// are not UTF-8 count as one cell each, as a terminal shows U+FFFD for them).
#pragma once

#include <string>
#include <string_view>

namespace brinwex::tui {

// One piece of terminal text: an escape sequence (width 0) or one grapheme
// cluster with its width (0 for control characters; a cluster of several
// wide code points, such as an emoji with a skin tone, may take more than 2).
struct Piece {
  std::string_view text;
  int width = 0;
  bool escape = false;
};

// Walks text piece by piece. Recognised escape sequences: CSI (ESC "[" ...
// final byte), OSC (ESC "]" ... BEL or ESC "\"), DCS/SOS/PM/APC strings
// (ESC "P"/"X"/"^"/"_" ... ESC "\") and two-byte ESC sequences; an
// unterminated one runs to the end of the text.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}
  // The next piece; false at the end of the text.
  bool Next(Piece& out);

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Cells taken by text as one line ("\n" counts as a control character: 0).
int StringWidth(std::string_view text);
// Cells of the widest line of text (lines split at "\n").
int Width(std::string_view text);
// Number of lines of text: 1 + the number of "\n".
int Height(std::string_view text);

// text without its escape sequences.
std::string Strip(std::string_view text);

// Each line of text cut to at most width cells. A line that fits is returned
// as it is; a longer one keeps its leading clusters while they and tail fit
// in width, then tail (a tail wider than width is itself cut). A wide
// character that would cross the limit is left out. Escape sequences are
// kept whole and count no cells, and those after the cut are kept too, so a
// style that was opened is still closed. width of 0 or less gives empty
// lines.
std::string Truncate(std::string_view text, int width, std::string_view tail = "");

}  // namespace brinwex::tui
