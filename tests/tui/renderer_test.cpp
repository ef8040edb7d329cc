#include "tui/renderer.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tui/visible.hpp"
#include "tui/vt.hpp"

namespace brinwex::tui {
namespace {

using testing::Visible;
using testing::VirtualTerminal;

Renderer Sized(int w, int h) {
  Renderer r;
  r.Resize(Size{w, h});
  return r;
}

TEST(Renderer, FirstFrameClearsAndDrawsEveryLine) {
  Renderer r = Sized(10, 3);
  // The colours the terminal has are not known yet: reset, then clear.
  EXPECT_EQ(Visible(r.Render("ab\n\ncd")), "\\e[m\\e[2J\\e[Hab\\e[3Hcd");
}

TEST(Renderer, WritesOnlyChangedLines) {
  Renderer r = Sized(10, 3);
  r.Render("one\ntwo\nthree");
  EXPECT_EQ(Visible(r.Render("one\nTWO\nthree")), "\\e[2HTWO");
  EXPECT_EQ(r.Render("one\nTWO\nthree"), "");
}

TEST(Renderer, ErasesRowsTheNewFrameNoLongerUses) {
  Renderer r = Sized(10, 3);
  r.Render("a\nb\nc");
  // One blank costs less written than erased.
  EXPECT_EQ(Visible(r.Render("a")), "\\e[2H \\e[3H ");
  r.Render("a\nbbbbbbbbbb\ncccccccccc");
  EXPECT_EQ(Visible(r.Render("a")), "\\e[2H\\e[K\\e[3H\\e[K");
}

TEST(Renderer, NeverWritesALineFeed) {
  Renderer r = Sized(5, 3);
  std::string all = r.Render("11111\n22222\n33333\n");
  all += r.Render("aaaaa\nbbbbb\nccccc");
  all += r.Render("x\ny\nz\nw\nv");
  EXPECT_EQ(all.find('\n'), std::string::npos) << Visible(all);
  EXPECT_EQ(all.find('\r'), std::string::npos) << Visible(all);
}

TEST(Renderer, CutsATallViewToTheWindowKeepingTheTop) {
  Renderer r = Sized(10, 2);
  EXPECT_EQ(Visible(r.Render("top\nmiddle\nbottom")), "\\e[m\\e[2J\\e[Htop\\e[2Hmiddle");
}

TEST(Renderer, CutsWideLinesToTheWindowWidth) {
  Renderer r = Sized(4, 2);
  r.Render("");
  EXPECT_EQ(Visible(r.Render("abcdefgh\nab")), "\\e[Habcd\\e[2Hab");
  // A wide character that would cross the edge is left out; the row is
  // then one cell short, and that cell blank.
  EXPECT_EQ(Visible(r.Render("abc日\nab")), "\\e[1;4H ");
}

TEST(Renderer, AStyleLastsOnlyWhileItsCellsAreWritten) {
  Renderer r = Sized(10, 2);
  r.Render("");
  EXPECT_EQ(Visible(r.Render("\x1b[1mhi")), "\\e[H\\e[1mhi");
  // The next cell written plainly sets the style back first.
  EXPECT_EQ(Visible(r.Render("\x1b[1mhi\nx")), "\\e[2H\\e[mx");
  // Finish leaves the terminal with the default style.
  r.Render("\x1b[1mhi\n\x1b[1my");
  EXPECT_EQ(Visible(r.Finish()), "\\e[m\\e[2;1H\r\n");
}

TEST(Renderer, ResizeRepaintsEverything) {
  Renderer r = Sized(10, 2);
  r.Render("a\nb");
  r.Resize(Size{10, 2});  // same size: nothing to do
  EXPECT_EQ(r.Render("a\nb"), "");
  r.Resize(Size{12, 2});
  EXPECT_EQ(Visible(r.Render("a\nb")), "\\e[m\\e[2J\\e[Ha\\e[2Hb");
}

TEST(Renderer, UnknownSizeCutsNothing) {
  Renderer r;
  r.Render("");
  EXPECT_EQ(Visible(r.Render("abcdefghijklmnop\nq")), "\\e[Habcdefghijklmnop\\e[2Hq");
}

// The page background of the dashboard, as the theme writes it.
constexpr std::string_view kPage = "\x1b[48;2;10;12;16m";

std::string OnPage(std::string_view text, int width) {
  std::string line(kPage);
  line += text;
  line.append(std::size_t(width) - text.size(), ' ');
  return line;
}

TEST(Renderer, ARepaintClearsWithThePageBackgroundAndSkipsBlankRows) {
  Renderer r = Sized(10, 4);
  const std::string view = OnPage("ab", 10) + "\n" + OnPage("", 10) + "\n" + OnPage("", 10) + "\n" + OnPage("cd", 10);
  const std::string out = r.Render(view);
  // The clear fills every cell with the page background: the blank rows
  // and the blank ends of the others are already right.
  EXPECT_EQ(Visible(out), "\\e[0;48;2;10;12;16m\\e[2J\\e[Hab\\e[4Hcd");
  VirtualTerminal vt(10, 4);
  vt.Feed(out);
  EXPECT_TRUE(vt.Shows(view));
}

TEST(Renderer, AnUnchangedColourIsNotSentAgain) {
  Renderer r = Sized(10, 2);
  r.Render("");
  // The theme re-applies the page background after every reset.
  const std::string line = "\x1b[38;2;1;2;3mab\x1b[0m" + std::string(kPage) + "\x1b[38;2;1;2;3mcd\x1b[0m" +
                           std::string(kPage) + "\x1b[38;2;1;2;3mef";
  EXPECT_EQ(Visible(r.Render(line)), "\\e[H\\e[38;2;1;2;3mab\\e[48;2;10;12;16mcdef");
}

TEST(Renderer, OneChangedFigureWritesOnlyItsCells) {
  Renderer r = Sized(200, 3);
  auto view = [](std::string_view figure) {
    return OnPage("", 200) + "\n" + std::string(kPage) + "saved \x1b[38;2;127;208;187m" + std::string(figure) +
           "\x1b[0m" + std::string(kPage) + " tokens" + std::string(200 - 13 - figure.size(), ' ') + "\n" +
           OnPage("", 200);
  };
  r.Render(view("1,234"));
  // From the pen the last frame left: the figure's colour is set once.
  EXPECT_EQ(Visible(r.Render(view("1,240"))), "\\e[2;10H\\e[38;2;127;208;187m40");
  // Back again: the colour is still set.
  EXPECT_EQ(Visible(r.Render(view("1,234"))), "\\e[2;10H34");
}

TEST(Renderer, TrailingBlanksAreErasedWhenThatIsShorter) {
  Renderer r = Sized(20, 1);
  r.Render("hello world");
  EXPECT_EQ(Visible(r.Render("hi")), "\\e[1;2Hi\\e[K");
  // On a coloured background the erase takes that colour.
  r.Render(OnPage("hello world", 20));
  EXPECT_EQ(Visible(r.Render(OnPage("hi", 20))), "\\e[1;2Hi\\e[K");
}

TEST(Renderer, ALineWithOtherEscapesIsWrittenWhole) {
  Renderer r = Sized(20, 2);
  r.Render("");
  const std::string link = "\x1b]8;;http://x\x1b\\ab\x1b]8;;\x1b\\";
  EXPECT_EQ(Visible(r.Render(link)), "\\e[H" + Visible(link) + "\\e[m\\e[K");
  // Its cells are not known: a change writes the row again.
  EXPECT_EQ(Visible(r.Render("ab")), "\\e[Hab\\e[K");
}

// The short ways through a line (a true colour alone in its sequence, a
// CJK ideograph nothing joins) read what the general reader would.
TEST(Renderer, ShortFormsReadAsTheGeneralReaderDoes) {
  using cells::Row;
  auto fg = [](std::string_view line) {
    Row row;
    EXPECT_TRUE(cells::ReadRow(line, 0, row)) << Visible(line);
    return row.cells.empty() ? cells::Colour(1) : row.cells.back().pen.fg;
  };
  EXPECT_EQ(fg("\x1b[38;2;1;2;3mx"), cells::kRGB | 0x010203);
  EXPECT_EQ(fg("\x1b[38;2;0001;2;3mx"), cells::kRGB | 0x010203);  // leading zeros
  EXPECT_EQ(fg("\x1b[38;2;;2;3mx"), cells::kRGB | 0x000203);      // an empty number is 0
  EXPECT_EQ(fg("\x1b[38;2;1;2;3;1mx"), cells::kRGB | 0x010203);   // more after it
  Row row;
  EXPECT_FALSE(cells::ReadRow("\x1b[38;2;256;2;3mx", 0, row));
  EXPECT_FALSE(cells::ReadRow("\x1b[38;2;1;2;3", 0, row));
  EXPECT_FALSE(cells::ReadRow("\x1b[38;2;1;2m", 0, row));
  // An ideograph takes two cells, the second drawn by the first; one that
  // a mark joins goes through the general reader, with the mark.
  ASSERT_TRUE(cells::ReadRow("a日b", 0, row));
  ASSERT_EQ(row.cells.size(), 4u);
  EXPECT_EQ(row.Text(row.cells[1]), "日");
  EXPECT_EQ(row.cells[1].width, 2);
  EXPECT_EQ(row.cells[2].len, 0);
  ASSERT_TRUE(cells::ReadRow("日\u0301", 0, row));
  ASSERT_EQ(row.cells.size(), 2u);
  EXPECT_EQ(row.Text(row.cells[0]), "日\u0301");
  // One that would cross the window's edge is left out.
  ASSERT_TRUE(cells::ReadRow("ab日", 3, row));
  EXPECT_EQ(row.cells.size(), 2u);
}

// Frames built from random pieces (plain, coloured, bold, reversed,
// underlined, wide and blank text on a few backgrounds) drawn one after
// the other, with resizes and repaints between: after every frame the
// screen shows exactly that frame.
TEST(Renderer, RandomFramesShowExactlyTheirView) {
  std::mt19937 rng(7);
  auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
  const char* const pens[] = {"",
                              "\x1b[0m",
                              "\x1b[48;2;10;12;16m",
                              "\x1b[38;2;181;141;240m",
                              "\x1b[1m",
                              "\x1b[22m",
                              "\x1b[2m",
                              "\x1b[7m",
                              "\x1b[4m",
                              "\x1b[31m",
                              "\x1b[0;44m",
                              "\x1b[38;5;200m",
                              "\x1b[39;49m",
                              "\x1b[0m\x1b[48;2;10;12;16m"};
  const char* const texts[] = {"a", "bc", " ", "    ", "日本", "⠋", "é", "x日", "e\u0301", "            "};
  int w = 12, h = 4;
  Renderer r = Sized(w, h);
  VirtualTerminal vt(w, h);
  std::vector<std::string> rows(std::size_t(h) + 1);
  for (int frame = 0; frame < 3000; ++frame) {
    if (frame % 500 == 499) {
      w = 8 + pick(10);
      h = 2 + pick(4);
      r.Resize(Size{w, h});
      vt = VirtualTerminal(w, h);
      rows.assign(std::size_t(h) + 1, "");
    }
    if (frame % 97 == 96) r.Repaint();
    // Change a row or two, sometimes only in part.
    for (int k = 0, n = 1 + pick(2); k < n; ++k) {
      std::string& row = rows[std::size_t(pick(h + 1))];
      if (pick(3) == 0 && !row.empty()) {
        row.resize(std::size_t(pick(int(row.size()))));
        while (!row.empty() && (static_cast<unsigned char>(row.back()) & 0xc0) == 0x80) row.pop_back();
        while (!row.empty() && static_cast<unsigned char>(row.back()) >= 0x80) row.pop_back();
        if (row.rfind('\x1b') != std::string::npos && row.find('m', row.rfind('\x1b')) == std::string::npos) {
          row.resize(row.rfind('\x1b'));
        }
      } else {
        row.clear();
      }
      for (int pieces = pick(8); pieces > 0; --pieces) {
        row += pens[pick(14)];
        row += texts[pick(10)];
      }
    }
    std::string view;
    for (int i = 0; i < h + 1; ++i) {
      if (i) view += "\n";
      view += rows[std::size_t(i)];
    }
    const std::string out = r.Render(view);
    vt.Feed(out);
    ASSERT_TRUE(vt.Shows(view)) << "frame " << frame << ": " << Visible(out);
    if (HasFatalFailure()) return;
  }
}

// A repaint keeps the cells of rows whose line is unchanged: it must write
// exactly what a renderer that reads every line afresh writes.
TEST(Renderer, ARepaintWritesWhatAFreshRendererWrites) {
  std::mt19937 rng(11);
  auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
  const char* const pens[] = {"", "\x1b[0m", "\x1b[48;2;10;12;16m", "\x1b[38;5;200m", "\x1b[4m", "\x1b[7m", "\x1b[44m"};
  const char* const texts[] = {"a", " ", "      ", "日本", "│", "e\u0301", "·", "\x1b]8;;x\x1b\\y"};
  const int w = 10, h = 4;
  std::vector<std::string> rows(static_cast<std::size_t>(h));
  auto view = [&rows] {
    std::string v;
    for (std::size_t i = 0; i < rows.size(); ++i) v += (i ? "\n" : "") + rows[i];
    return v;
  };
  Renderer r = Sized(w, h);
  for (int frame = 0; frame < 400; ++frame) {
    std::string& row = rows[std::size_t(pick(h))];
    row.clear();
    for (int pieces = pick(6); pieces > 0; --pieces) {
      row += pens[pick(7)];
      row += texts[pick(8)];
    }
    // Every other frame drawn as an update first, then repainted (once or
    // twice) as it is.
    if (frame % 2) (void)r.Render(view());
    for (int k = 0, n = 1 + pick(2); k < n; ++k) {
      r.Repaint();
      Renderer fresh = Sized(w, h);
      ASSERT_EQ(Visible(r.Render(view())), Visible(fresh.Render(view()))) << "frame " << frame;
    }
  }
}

}  // namespace
}  // namespace brinwex::tui
