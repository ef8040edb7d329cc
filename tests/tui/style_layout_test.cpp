/*
 * Checks the cell-based layout helpers: padRight and truncateValue cut text to a width with an
 * ellipsis, the center functions centre text, fitBlock forces an exact rectangle of rows by cells,
 * and splitLines and joinLines convert between text and lines. Widths are counted in terminal
 * cells, so a CJK character counts two cells and an escape sequence counts none. Several cases are
 * built around exactly those counts.
 */
#include "tui/style_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/visible.hpp"

namespace brinwex::tui {
namespace {

using testing::Visible;

TEST(PadRight, FitsExactlyOrCutsWithEllipsis) {
  struct Case {
    std::string s;
    int w;
    std::string want;
  };
  // The ellipsis takes one cell, so "abcdef" at width 4 keeps 3 cells plus …. At width 0 or 1 a
  // non-empty string still becomes …, while an empty string at width 0 stays empty.
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"ab", 5, "ab   "},
      {"", 0, ""},
      {"", 3, "   "},
      {"ab", 1, "…"},
      {"ab", 0, "…"},
      {"abcdef", 4, "abc…"},
      {"abcdef", 2, "a…"},
      // A wide character that does not fit leaves the result a cell short.
      {"日本語", 4, "日…"},
      {"日本語", 5, "日本…"},
      {"日本", 4, "日本"},
      {"é", 2, "é "},
  };
  for (const auto& c : cases) EXPECT_EQ(padRight(c.s, c.w), c.want) << c.s << " " << c.w;
}

TEST(TruncateValue, NeverPads) {
  struct Case {
    std::string s;
    int w;
    std::string want;
  };
  // Unlike padRight, a width of zero or below means no limit, and short input comes back unpadded.
  // "abcd" at width 3 keeps two cells plus the ellipsis.
  const Case cases[] = {
      {"abc", 0, "abc"}, {"abc", -1, "abc"}, {"abc", 3, "abc"},    {"ab", 9, "ab"},
      {"abc", 1, "…"},   {"abcd", 3, "ab…"}, {"日本語", 4, "日…"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncateValue(c.s, c.w), c.want) << c.s << " " << c.w;
}

TEST(Centering, OddCellGoesRightAndLinesOnlyGetLeftPadding) {
  // The spare cells are split with the smaller half on the left: 5-2=3 gives 1 space left and 2
  // right. Text wider than the width comes back unchanged.
  EXPECT_EQ(centerString("ab", 5), " ab  ");
  EXPECT_EQ(centerString("ab", 6), "  ab  ");
  EXPECT_EQ(centerString("abcdef", 3), "abcdef");
  EXPECT_EQ(centerString("日", 5), " 日  ");
  // Only the left half is added, with no trailing spaces: (7-2)/2 gives 2 spaces.
  EXPECT_EQ(centerLine("ab", 5), " ab");
  EXPECT_EQ(centerLine("ab", 7), "  ab");
  EXPECT_EQ(centerLine("abc", 2), "abc");
  // The block keeps its left edge and its empty lines move too.
  EXPECT_EQ(centerBlock("abcd\n\nab", 8), "  abcd\n  \n  ab");
  EXPECT_EQ(centerBlock("abcd\nab", 4), "abcd\nab");
  EXPECT_EQ(centerBlock("abcd\nab", 3), "abcd\nab");
  // Escapes take no cells.
  EXPECT_EQ(centerLine("\x1b[1mab\x1b[0m", 4), " \x1b[1mab\x1b[0m");
}

TEST(FitBlock, ExactRowsAndCells) {
  // Each line is cut or padded to exactly 4 cells, and blank rows are added up to 3 rows.
  EXPECT_EQ(fitBlock("abcdef\nab", 4, 3), "abcd\nab  \n    ");
  EXPECT_EQ(fitBlock("a\nb\nc", 2, 2), "a \nb ");
  // At 5 cells the third wide character would need cells 5 and 6, so two characters and one space
  // remain.
  EXPECT_EQ(fitBlock("日本語", 5, 1), "日本 ");
  // Even with zero width and height, the expected result is one space.
  EXPECT_EQ(fitBlock("", 0, 0), " ");
  // Escapes are kept whole and the cut adds no marker.
  EXPECT_EQ(Visible(fitBlock("\x1b[1mabcdef\x1b[0m", 3, 1)), "\\e[1mabc\\e[0m");
}

TEST(SplitLines, AtEveryNewlineAndBackAgain) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\n", {"a", ""}},
      {"\n", {"", ""}},
      {"\n\nx", {"", "", "x"}},
      {"a\r\nb", {"a\r", "b"}},  // only \n splits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitLines(c.text), c.lines) << Visible(c.text);
    EXPECT_EQ(joinLines(c.lines), c.text) << Visible(c.text);
  }
  // An empty vector joins to the empty string, even though splitLines("") gives one empty line.
  EXPECT_EQ(joinLines({}), "");
}

}  // namespace
}  // namespace brinwex::tui
