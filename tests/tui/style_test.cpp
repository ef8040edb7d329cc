/*
 * Checks Style, a value whose setters return changed copies, and how Render turns text into escape
 * sequences for a ColorProfile. Each line gets its own SGR prefix and reset, colours are written
 * as truecolor, 256-colour or 16-colour codes or are dropped, and Ascii writes no escapes at all.
 * The tests also cover padding, borders, Width wrapping, Height, MaxWidth and MaxHeight, and
 * ScopedProfile for forcing the default profile. The free layout functions Wrap, JoinHorizontal,
 * JoinVertical and Place are checked with their alignments.
 */
#include "tui/style.hpp"

#include <gtest/gtest.h>

#include "tui/style_layout.hpp"
#include "tui/visible.hpp"
#include "tui/width.hpp"

namespace brinwex::tui {
namespace {

using testing::Visible;

TEST(Style, SettersReturnChangedCopies) {
  const Style base = Style().Foreground("#ff0000");
  const Style bold = base.Bold();
  EXPECT_FALSE(base.GetBold());
  EXPECT_TRUE(bold.GetBold());
  EXPECT_EQ(bold.GetForeground(), "#ff0000");
  EXPECT_FALSE(base.IsSet(Style::kBold));
  // Setting to the zero value still counts as set.
  EXPECT_TRUE(Style().Bold(false).IsSet(Style::kBold));
  EXPECT_FALSE(Style().Bold(false).Unset(Style::kBold).IsSet(Style::kBold));
  // Unsetting bold leaves a style equal to a fresh one, so no trace of the earlier Bold remains.
  EXPECT_EQ(Style().Bold().Unset(Style::kBold), Style());
}

TEST(Style, RendersEachLineWithItsOwnReset) {
  const Style s = Style().Bold().Foreground("#0a0c10").Background("#ffffff");
  // Bold, the foreground 38;2;r;g;b and the background 48;2;r;g;b share one SGR, with #0a0c10
  // becoming 10;12;16. The newline sits between the two reset-closed spans.
  EXPECT_EQ(Visible(s.Render("ab\ncd", ColorProfile::TrueColor)),
            "\\e[1;38;2;10;12;16;48;2;255;255;255mab\\e[0m\n"
            "\\e[1;38;2;10;12;16;48;2;255;255;255mcd\\e[0m");
}

TEST(Style, WritesColoursByProfile) {
  const Style s = Style().Faint().Italic().Foreground("#ff0000");
  EXPECT_EQ(Visible(s.Render("x", ColorProfile::TrueColor)), "\\e[2;3;38;2;255;0;0mx\\e[0m");
  // #ff0000 maps to index 16+36·5+6·0+0=196 in 256 colours, and to 91, bright red foreground, in
  // 16 colours.
  EXPECT_EQ(Visible(s.Render("x", ColorProfile::ANSI256)), "\\e[2;3;38;5;196mx\\e[0m");
  EXPECT_EQ(Visible(s.Render("x", ColorProfile::ANSI16)), "\\e[2;3;91mx\\e[0m");
  EXPECT_EQ(Visible(s.Render("x", ColorProfile::NoColor)), "\\e[2;3mx\\e[0m");
  EXPECT_EQ(Visible(s.Render("x", ColorProfile::Ascii)), "x");
  // Colour alone draws nothing where colours are off.
  EXPECT_EQ(Style().Foreground("#ff0000").Render("x", ColorProfile::NoColor), "x");
}

TEST(Style, PlainStyleAndInvalidColourLeaveTextAlone) {
  EXPECT_EQ(Style().Render("a\nb", ColorProfile::TrueColor), "a\nb");
  // Neither the name red nor the empty string is taken as a colour here; with nothing else set,
  // the text comes back as is.
  EXPECT_EQ(Style().Foreground("red").Render("x", ColorProfile::TrueColor), "x");
  EXPECT_EQ(Style().Foreground("").Render("x", ColorProfile::TrueColor), "x");
}

TEST(Style, DefaultProfileCanBeForced) {
  const Style s = Style().Bold();
  {
    // ScopedProfile sets the profile that Render uses when given no argument. Scopes nest, and
    // closing the inner one brings back Ascii.
    ScopedProfile p(ColorProfile::Ascii);
    EXPECT_EQ(s.Render("x"), "x");
    {
      ScopedProfile inner(ColorProfile::TrueColor);
      EXPECT_EQ(Visible(s.Render("x")), "\\e[1mx\\e[0m");
    }
    EXPECT_EQ(DefaultProfile(), ColorProfile::Ascii);
  }
}

TEST(Style, PaddingFillAndBorder) {
  const Style s = Style().Padding(1, 2).RoundedBorder();
  // Padding(1, 2) adds one blank row above and below and two cells on each side. The content is
  // squared to its widest line of 2, giving 2+2+2=6 border dashes.
  EXPECT_EQ(s.Render("ab\nc", ColorProfile::Ascii),
            "╭──────╮\n"
            "│      │\n"
            "│  ab  │\n"
            "│  c   │\n"
            "│      │\n"
            "╰──────╯");
}

TEST(Style, WidthIsInsideTheBorderAndWraps) {
  const Style s = Style().Width(10).PaddingLeft(1).PaddingRight(1).RoundedBorder();
  // Width 10 counts the padding but not the border: the text wraps at 10-1-1=8 cells, and the
  // border brings the box to 12 columns.
  EXPECT_EQ(s.Render("hello wide world", ColorProfile::Ascii),
            "╭──────────╮\n"
            "│ hello    │\n"
            "│ wide     │\n"
            "│ world    │\n"
            "╰──────────╯");
  for (int w : {1, 3, 7, 12}) {
    const std::string out = Style().Width(w).Render("a verylongword 日本語テキスト x", ColorProfile::Ascii);
    std::size_t start = 0;
    while (true) {
      const auto nl = out.find('\n', start);
      // Every output line must be exactly w cells wide. The exception is width 1, where 2 cells
      // are expected because a wide character cannot be split.
      EXPECT_EQ(StringWidth(out.substr(start, nl == std::string::npos ? nl : nl - start)), std::max(w, w == 1 ? 2 : w))
          << "width " << w << ": " << out;
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
}

TEST(Style, HeightAddsRowsAtTheBottom) {
  // Height counts rows inside the border: one text row plus two blank rows of the content's width.
  EXPECT_EQ(Style().Height(3).RoundedBorder().Render("hi", ColorProfile::Ascii), "╭──╮\n│hi│\n│  │\n│  │\n╰──╯");
  // A minimum, never a cut.
  EXPECT_EQ(Style().Height(1).Render("a\nb", ColorProfile::Ascii), "a\nb");
}

TEST(Style, BackgroundCoversPaddingAndFillButNotTheBorder) {
  const Style s = Style().Background("#0a0c10").Width(4).PaddingLeft(1).RoundedBorder().BorderForeground("#ffffff");
  // Only the border uses BorderForeground. Padding, text and fill each get their own background
  // span, covering all 4 inner cells: 1 of padding, 2 of text and 1 of fill.
  EXPECT_EQ(Visible(s.Render("ab", ColorProfile::TrueColor)),
            "\\e[38;2;255;255;255m╭────╮\\e[0m\n"
            "\\e[38;2;255;255;255m│\\e[0m\\e[48;2;10;12;16m \\e[0m\\e[48;2;10;12;16mab\\e[0m"
            "\\e[48;2;10;12;16m \\e[0m\\e[38;2;255;255;255m│\\e[0m\n"
            "\\e[38;2;255;255;255m╰────╯\\e[0m");
}

TEST(Style, MaxWidthAndMaxHeightCutLast) {
  const Style s = Style().RoundedBorder().MaxWidth(3).MaxHeight(2);
  // The whole 7-by-4 box is built first and only then cut to 3 cells and 2 rows, so the right
  // border and the second line are lost.
  EXPECT_EQ(s.Render("hello\nworld", ColorProfile::Ascii), "╭──\n│he");
}

// The tab becomes four spaces and CRLF one line break, and then Width pads each line to 6 cells.
TEST(Style, TabsAndCRLF) { EXPECT_EQ(Style().Width(6).Render("a\tb\r\nc", ColorProfile::Ascii), "a    b\nc     "); }

struct WrapCase {
  const char* name;
  std::string text;
  int width;
  std::string want;
};

TEST(Wrap, BreaksAtWordsAndInsideOverlongWords) {
  const WrapCase cases[] = {
      {"fits", "hello world", 11, "hello world"},
      {"word boundary", "hello world", 8, "hello\nworld"},
      {"spaces at the break dropped", "aa   bb", 3, "aa\nbb"},
      {"overlong word broken", "abcdefgh", 3, "abc\ndef\ngh"},
      {"overlong word continues the line", "ab cdefgh", 4, "ab c\ndefg\nh"},
      {"wide characters do not split", "日本語", 5, "日本\n語"},
      {"wide character wider than width", "日本", 1, "日\n本"},
      {"combining marks stay", "e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301\ne\u0301"},
      {"existing newlines kept", "a b\nc d", 1, "a\nb\nc\nd"},
      {"leading indent kept", "  ab", 4, "  ab"},
      {"empty", "", 3, ""},
      {"style closed and reopened", "\x1b[1mab cd\x1b[0m", 2, "\x1b[1mab\x1b[0m\n\x1b[1mcd\x1b[0m"},
      {"reset ends the carried style", "\x1b[1mab\x1b[0m cd", 2, "\x1b[1mab\x1b[0m\ncd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Visible(Wrap(c.text, c.width)), Visible(c.want)) << c.name;
  }
}

TEST(JoinHorizontal, TopAlignsAndSquaresBlocks) {
  // Blocks are top-aligned by default. Each block is squared to its widest line, and missing rows
  // become blanks of that width, so X gets blank second and third rows.
  EXPECT_EQ(JoinHorizontal({"a\nbbb", "X", "1\n2\n3"}), "a  X1\nbbb 2\n    3");
  // Bottom alignment puts the blank rows at the top of the shorter block.
  EXPECT_EQ(JoinHorizontal(Bottom, {"a", "1\n2"}), " 1\na2");
  EXPECT_EQ(JoinHorizontal(std::vector<std::string>{}), "");
  // Escapes take no cells when squaring.
  EXPECT_EQ(Visible(JoinHorizontal({"\x1b[1ma\x1b[0m\nbb", "X"})), "\\e[1ma\\e[0m X\nbb ");
}

TEST(JoinVertical, FillsNarrowerLines) {
  EXPECT_EQ(JoinVertical({"a", "bbb"}), "a  \nbbb");
  // The odd cell goes to the right: 4-1=3 spare cells give 1 on the left and 2 on the right.
  EXPECT_EQ(JoinVertical(Center, {"a", "bbbb"}), " a  \nbbbb");
}

TEST(Place, CentresWithTheOddCellRightAndDown) {
  EXPECT_EQ(PlaceHorizontal(6, Center, "ab"), "  ab  ");
  EXPECT_EQ(PlaceHorizontal(5, Center, "ab"), " ab  ");
  EXPECT_EQ(PlaceHorizontal(5, Right, "ab\nc"), "   ab\n   c ");
  EXPECT_EQ(PlaceHorizontal(1, Center, "abc"), "abc");
  // Rows split the same way: 3 spare rows give 1 above and 2 below, and each blank row is as wide
  // as the content.
  EXPECT_EQ(PlaceVertical(4, Center, "x"), " \nx\n \n ");
  EXPECT_EQ(Place(4, 4, Center, Center, "ab"), "    \n ab \n    \n    ");
  // Larger than the area in one direction: placed only in the other.
  EXPECT_EQ(Place(1, 3, Center, Center, "ab"), "  \nab\n  ");
}

}  // namespace
}  // namespace brinwex::tui
