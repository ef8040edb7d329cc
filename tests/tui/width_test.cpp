/*
 * Checks the cell-width helpers against fixed cases: StringWidth over clusters, wide characters,
 * emoji, escapes and broken UTF-8; Width and Height over several lines; Strip; Truncate cutting by
 * cells while keeping escapes and a tail; and Scanner splitting text into escapes and clusters.
 * One test also reads a tab-separated table of hex-encoded texts, each with the cell count a
 * terminal reported. It holds StringWidth to that count and checks that Truncate neither splits a
 * text at its own width nor overflows one cell less.
 */
#include "tui/width.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace brinwex::tui {
namespace {

// name only labels a failing case; width is the expected count of terminal cells for text.
struct WidthCase {
  const char* name;
  std::string text;
  int width;
};

TEST(StringWidth, CountsTerminalCells) {
  const WidthCase cases[] = {
      {"empty", "", 0},
      {"ascii", "hello", 5},
      {"cjk", "日本語", 6},
      {"mixed cjk", "a日b", 4},
      {"combining acute", "e\u0301te\u0301", 3},
      {"combining on cjk", "日\u0301", 2},
      {"emoji", "\U0001F600", 2},
      {"emoji zwj family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},
      {"emoji presentation selector (drawn in one cell, as tmux does)", "\u2764\uFE0F", 1},
      {"flag", "\U0001F1E9\U0001F1EA", 2},
      {"sgr escapes", "\x1b[1;38;2;1;2;3mab\x1b[0m", 2},
      {"osc hyperlink", "\x1b]8;;http://x\x07link\x1b]8;;\x07", 4},
      {"control characters", "a\tb\x07", 2},
      {"box drawing", "╭──╮", 4},
      {"braille spinner", "⠸", 1},
      // Two geometric shapes are wide (emoji presentation), unlike their
      // neighbours; the quick path for the block must not take them as one.
      {"wide squares among geometric shapes", "\u25FD\u25FE\u25FC", 5},
      {"wide square before a shape", "\u25FE\u25D7", 3},
      {"invalid utf-8 byte",
       "a\xff"
       "b",
       3},
      // Each byte that is not part of a valid sequence is a cell of its own
      // (a replacement character, as tui::Sanitize writes it); the bytes
      // after them are read afresh.
      {"truncated box-drawing sequence then ascii", "\xe2\x96\x40", 3},
      {"truncated box-drawing sequence at the end", "ab\xe2\x96", 4},
      {"truncated sequence then a mark", "\xe2\x96\xcc\x81", 2},
      {"lone continuation bytes", "\x80\xbf", 2},
      {"overlong encoding", "\xc0\xaf", 2},
      {"spacing mark after ascii", "x\u0e33", 2},
      {"unterminated escape", "ab\x1b[12", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringWidth(c.text), c.width) << c.name;
  }
}

// The table the terminal check (widths/test_terminal_widths.py) holds tmux
// to: StringWidth agrees with the terminal's cursor on every case.
TEST(StringWidth, AgreesWithTheTerminalTable) {
  // BRINWEX_SOURCE_DIR is a string literal pasted in front of the path, so the table is read from
  // the source tree wherever the test runs; the assertion stops the test if it cannot be opened.
  std::ifstream in(BRINWEX_SOURCE_DIR "/tests/tui/widths/terminal_widths.tsv");
  ASSERT_TRUE(in.good());
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '#' are comments in the table.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int cells = 0;
    std::string hex, name;
    // Each row is the expected cell count, then the text's bytes in hex, then the rest of the line
    // as its name.
    fields >> cells >> hex;
    std::getline(fields >> std::ws, name);
    std::string text;
    // Two hex digits make one byte ("7a" gives 0x7a); the i + 1 bound drops a lone trailing digit
    // instead of reading past the end.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) text.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(StringWidth(text), cells) << name;
    // Cut to its own width it stays whole; a cell less never overflows.
    EXPECT_EQ(Truncate(text, cells), text) << name;
    EXPECT_LE(StringWidth(Truncate(text, cells - 1)), cells - 1) << name;
    ++cases;
  }
  // A table read empty, or all comments, would pass every check without testing anything, so a
  // minimum count of rows is required.
  EXPECT_GT(cases, 20);
}

TEST(Width, IsTheWidestLine) {
  // The widest of the three lines is "日本語" at 6 cells; Height counts lines, and even an empty
  // string is one line.
  EXPECT_EQ(Width("ab\n日本語\nc"), 6);
  EXPECT_EQ(Height("ab\n日本語\nc"), 3);
  EXPECT_EQ(Height(""), 1);
}

TEST(Strip, RemovesEscapesOnly) { EXPECT_EQ(Strip("\x1b[1mbold\x1b[0m 日本"), "bold 日本"); }

struct TruncCase {
  const char* name;
  std::string text;
  int width;
  std::string tail;
  std::string want;
};

TEST(Truncate, CutsByCellsKeepingEscapes) {
  // The tail's cells come out of the width: "hello world" at 5 with "…" keeps 4 letters, "hell…".
  // "日本語" at 4 keeps 日 (2) and the tail (1); adding 本 would make 5. Escapes after the cut stay, so
  // styles still close, and a tail wider than the width is itself cut.
  const TruncCase cases[] = {
      {"fits", "hello", 5, "", "hello"},
      {"fits with tail", "hello", 5, "…", "hello"},
      {"ascii cut", "hello world", 5, "", "hello"},
      {"ascii cut with tail", "hello world", 5, "…", "hell…"},
      {"zero width", "hello", 0, "", ""},
      {"negative width", "hello", -3, "…", ""},
      {"wide char crossing the limit", "日本語", 5, "", "日本"},
      {"wide char with tail", "日本語", 5, "…", "日本…"},
      {"wide char leaves a cell short", "日本語", 4, "…", "日…"},
      {"combining mark stays with its base", "e\u0301e\u0301e\u0301", 2, "", "e\u0301e\u0301"},
      {"emoji whole", "\U0001F600\U0001F600x", 3, "", "\U0001F600"},
      {"escape kept, later escape kept", "\x1b[1mhello\x1b[0m", 3, "", "\x1b[1mhel\x1b[0m"},
      {"tail inside style", "\x1b[1mhello\x1b[0m", 3, "…", "\x1b[1mhe…\x1b[0m"},
      {"escape at the cut", "ab\x1b[31mcd\x1b[0m", 2, "", "ab\x1b[31m\x1b[0m"},
      {"tail wider than width", "hello", 1, "...", "."},
      {"each line on its own", "hello\nworld!", 3, "", "hel\nwor"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Truncate(c.text, c.width, c.tail), c.want) << c.name;
    // Whatever the case, the result never exceeds the width, with negative widths counted as 0.
    EXPECT_LE(Width(Truncate(c.text, c.width, c.tail)), std::max(0, c.width)) << c.name;
  }
}

TEST(Scanner, SplitsEscapesAndClusters) {
  Scanner sc("a\x1b[1m日e\u0301");
  Piece p;
  std::vector<std::pair<std::string, int>> got;
  while (sc.Next(p)) got.emplace_back(std::string(p.text), p.escape ? -1 : p.width);
  const std::vector<std::pair<std::string, int>> want = {{"a", 1}, {"\x1b[1m", -1}, {"日", 2}, {"e\u0301", 1}};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace brinwex::tui
