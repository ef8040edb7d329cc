/*
 * Goldens for the box widgets: the card sparkline and trend, Card, EmptyState, Modal, Toast and
 * renderBox. Widgets come from New* functions, are set up with chained setters and are drawn by
 * Render. Layout goldens run under the Ascii profile, so the output has no escapes. Colour goldens
 * run under true colour and compare through Visible, which prints escapes as text. Each fixture
 * builds both colour_ and the colourless plain_ tokens.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tui/style.hpp"
#include "tui/visible.hpp"
#include "tui/width.hpp"
#include "ui/components/widgets.hpp"

namespace brinwex::components {
namespace {

using testing::Visible;

// The background escape that the colour goldens expect after every reset, with plain tokens as
// well.
const std::string BG = "\\e[48;2;10;12;16m";

// Splits on every '\n', keeping empty pieces.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? nl : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// Layout goldens are drawn without escapes (the Ascii profile); colour
// goldens with true colour.
class BoxWidgets : public ::testing::Test {
 protected:
  theme::Tokens colour_ = theme::forTheme("tokyo-night-storm", false);
  theme::Tokens plain_ = theme::forTheme("tokyo-night-storm", true);
};

class BoxLayout : public BoxWidgets {
 protected:
  // The profile is held for the fixture's lifetime, so every Render in the test sees it.
  tui::ScopedProfile profile_{tui::ColorProfile::Ascii};
};

class BoxColour : public BoxWidgets {
 protected:
  tui::ScopedProfile profile_{tui::ColorProfile::TrueColor};
};

TEST(CardSparkline, ScalesToAllValues) {
  struct Case {
    const char* name;
    std::vector<double> values;
    int n;
    std::string want;
  };
  std::vector<double> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(i);
  // The bars are scaled against every value, not just the ones shown. For twenty values 0 to 19
  // and 12 cells, the last values 8 to 19 are drawn, so 8 gives the third bar and 19 the full one.
  // Missing cells are padded with spaces on the right.
  const Case cases[] = {
      {"all equal", {1, 1, 1}, 3, "▅▅▅"},
      {"three levels", {0, 5, 10}, 3, "▁▄█"},
      {"last n of twenty, scaled by all", twenty, 12, "▃▄▄▅▅▅▆▆▆▇▇█"},
      {"no values", {}, 4, "────"},
      {"zero width", {1, 2}, 0, ""},
      {"negative width", {}, -2, ""},
      {"fewer values than cells", {0, 1}, 4, "▁█  "},
      {"nan draws low", {0, NAN, 1}, 3, "▁▁█"},
  };
  for (const auto& c : cases) EXPECT_EQ(cardSparkline(c.values, c.n), c.want) << c.name;
}

TEST_F(BoxColour, RenderTrend) {
  struct Case {
    double pct;
    bool lower;
    std::string want;
  };
  const std::string good = "\\e[1;38;2;127;208;187m", bad = "\\e[1;38;2;217;124;191m";
  // A change under 0.5 in size, or NaN, draws a dim flat "─ 0%". Larger changes get an arrow and a
  // rounded percentage: 2.5 gives 2% and 3.5 gives 4%. lower swaps the colours, so a rise is drawn
  // as bad.
  const Case cases[] = {
      {0.49, false, "\\e[2;38;2;42;49;60m─ 0%\\e[0m"},
      {-0.49, true, "\\e[2;38;2;42;49;60m─ 0%\\e[0m"},
      {0.5, false, good + "↑ 0%\\e[0m"},
      {2.5, false, good + "↑ 2%\\e[0m"},
      {3.5, false, good + "↑ 4%\\e[0m"},
      {2.5, true, bad + "↑ 2%\\e[0m"},
      {-12.4, false, bad + "↓ 12%\\e[0m"},
      {-12.4, true, good + "↓ 12%\\e[0m"},
      {NAN, false, "\\e[2;38;2;42;49;60m─ 0%\\e[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Visible(RenderTrend(colour_, c.pct, c.lower)), c.want) << c.pct;
  }
  // With colourless tokens the arrow is bold and the flat mark is dim.
  EXPECT_EQ(Visible(RenderTrend(plain_, 7, false)), "\\e[1m↑ 7%\\e[0m");
  EXPECT_EQ(Visible(RenderTrend(plain_, 0, false)), "\\e[2m─ 0%\\e[0m");
}

TEST_F(BoxLayout, NarrowCard) {
  // A width of 3 is widened to 6 cells, and an empty card still draws five inner rows.
  EXPECT_EQ(NewCard(plain_).Render(3),
            "╭────╮\n"
            "│    │\n"
            "│    │\n"
            "│    │\n"
            "│    │\n"
            "│    │\n"
            "╰────╯");
}

TEST_F(BoxLayout, CardWithSparklineOnly) {
  Card c = NewCard(plain_).Title("Saved").Value("1.2M").Subtitle("tokens");
  c.showSparkline = true;
  c.sparkline = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Title, value, subtitle and sparkline each take a row between a blank top row and a blank
  // bottom row.
  EXPECT_EQ(c.Render(40),
            "╭──────────────────────────────────────╮\n"
            "│                                      │\n"
            "│ Saved                                │\n"
            "│ 1.2M                                 │\n"
            "│ tokens                               │\n"
            "│ ▁▁▂▃▄▄▅▆▇█                           │\n"
            "│                                      │\n"
            "╰──────────────────────────────────────╯");
}

TEST_F(BoxLayout, CardSparklineBesideTrendText) {
  Card c = NewCard(plain_);
  c.showSparkline = true;
  c.sparkline = {1, 1, 1};
  c.hasTrendText = true;
  c.trendText = "+12%!";
  // The sparkline and the trend text share row 5, with the text after the bars.
  EXPECT_EQ(lines(c.Render(14))[5], "│ ▅▅▅  +12%! │");
  // With only the percentage the trend text sits at the right edge.
  Card t = NewCard(plain_);
  t.hasTrendPct = true;
  t.trendPct = -3;
  EXPECT_EQ(lines(t.Render(14))[5], "│       ↓ 3% │");
}

// Wrapping happens at word breaks and makes the card taller, 9 lines instead of 7.
TEST_F(BoxLayout, CardWrapsLongTextInsteadOfCutting) {
  const auto ls = lines(NewCard(plain_).Title("a long title here").Render(12));
  ASSERT_EQ(ls.size(), 9u);
  EXPECT_EQ(ls[2], "│ a long   │");
  EXPECT_EQ(ls[3], "│ title    │");
  EXPECT_EQ(ls[4], "│ here     │");
}

TEST_F(BoxColour, CardColours) {
  // The border takes the given hex colour; the title is dim and the value bold white.
  const auto ls = lines(NewCard(colour_).Title("T").Value("V").Border("#ff0000").Render(8));
  ASSERT_EQ(ls.size(), 7u);
  EXPECT_EQ(Visible(ls[0]), "\\e[38;2;255;0;0m╭──────╮\\e[0m" + BG);
  EXPECT_EQ(Visible(ls[2]), "\\e[38;2;255;0;0m│\\e[0m" + BG + " \\e[2;38;2;215;221;230mT\\e[0m" + BG +
                                "    \\e[38;2;255;0;0m│\\e[0m" + BG);
  EXPECT_EQ(Visible(ls[3]), "\\e[38;2;255;0;0m│\\e[0m" + BG + " \\e[1;38;2;255;255;255mV\\e[0m" + BG +
                                "    \\e[38;2;255;0;0m│\\e[0m" + BG);
  // The default border is overlay0; under NoColor there is none.
  EXPECT_EQ(Visible(lines(NewCard(colour_).Render(6))[0]), "\\e[38;2;42;49;60m╭────╮\\e[0m" + BG);
  EXPECT_EQ(lines(NewCard(plain_).Render(6))[0], "╭────╮");
}

TEST_F(BoxLayout, EmptyStateWithOnlyATitle) {
  // Into a 20 by 9 area the box is drawn 16 wide (20 - 4) and centred both ways.
  EXPECT_EQ(NewEmptyState(plain_).Title("Nothing").Render(20, 9),
            "                    \n"
            "                    \n"
            "  ╭──────────────╮  \n"
            "  │              │  \n"
            "  │   Nothing    │  \n"
            "  │              │  \n"
            "  ╰──────────────╯  \n"
            "                    \n"
            "                    ");
}

TEST_F(BoxLayout, EmptyStateHintWithoutBody) {
  const auto ls = lines(NewEmptyState(plain_).Icon("◇").Title("No logs").ActionHint("press r").Render(21, 10));
  // Box 17 wide (21 - 4), 15 inside; area 21 x 10; rows: border, padding,
  // icon, title, empty, hint, padding, border = 8; 2 spare rows, 4 spare cells.
  ASSERT_EQ(ls.size(), 10u);
  EXPECT_EQ(ls[0], std::string(21, ' '));
  EXPECT_EQ(ls[1], "  ╭───────────────╮  ");
  EXPECT_EQ(ls[3], "  │       ◇       │  ");
  EXPECT_EQ(ls[4], "  │    No logs    │  ");
  EXPECT_EQ(ls[5], "  │               │  ");
  EXPECT_EQ(ls[6], "  │    press r    │  ");
  EXPECT_EQ(ls[8], "  ╰───────────────╯  ");
  EXPECT_EQ(ls[9], std::string(21, ' '));
}

TEST_F(BoxLayout, EmptyStateBodyLinesAndSmallArea) {
  // Render(0, 0) is raised to an 8 by 5 area; the box leaves one spare cell on each side.
  const auto ls = lines(NewEmptyState(plain_).Body("one\ntwo").Render(0, 0));
  // Area 8 x 5, box 6 wide with two cells inside the padding, so each body
  // line wraps in two: 8 rows, taller than the area, so placed only
  // horizontally.
  ASSERT_EQ(ls.size(), 8u);
  EXPECT_EQ(ls[0], " ╭────╮ ");
  EXPECT_EQ(ls[2], " │ on │ ");
  EXPECT_EQ(ls[3], " │ e  │ ");
}

TEST_F(BoxColour, EmptyStateColours) {
  // Title, body and hint are drawn bold, dim and italic, each followed by the background escape.
  const auto ls = lines(NewEmptyState(colour_).Title("T").Body("b").ActionHint("h").Render(12, 5));
  EXPECT_EQ(Visible(ls[2]), "  \\e[38;2;42;49;60m│\\e[0m" + BG + "  \\e[1;38;2;181;141;240mT\\e[0m" + BG +
                                "   \\e[38;2;42;49;60m│\\e[0m" + BG + "  ");
  EXPECT_EQ(Visible(ls[3]), "  \\e[38;2;42;49;60m│\\e[0m" + BG + "  \\e[2;38;2;215;221;230mb\\e[0m" + BG +
                                "   \\e[38;2;42;49;60m│\\e[0m" + BG + "  ");
  EXPECT_EQ(Visible(ls[5]), "  \\e[38;2;42;49;60m│\\e[0m" + BG + "  \\e[3;38;2;215;221;230mh\\e[0m" + BG +
                                "   \\e[38;2;42;49;60m│\\e[0m" + BG + "  ");
  // Under plain tokens the icon is dim, the title bold, the body plain and the hint italic.
  const auto nc = lines(NewEmptyState(plain_).Icon("i").Title("T").Body("b").ActionHint("h").Render(12, 5));
  EXPECT_EQ(Visible(nc[2]), "  │  \\e[2mi\\e[0m" + BG + "   │  ");
  EXPECT_EQ(Visible(nc[3]), "  │  \\e[1mT\\e[0m" + BG + "   │  ");
  EXPECT_EQ(Visible(nc[4]), "  │  b   │  ");
  EXPECT_EQ(Visible(nc[6]), "  │  \\e[3mh\\e[0m" + BG + "   │  ");
}

TEST_F(BoxLayout, ModalMinimumSize) {
  // Size(0, 0) is raised to 8 wide by 5 tall.
  EXPECT_EQ(NewModal(plain_).Size(0, 0).Render(),
            "╭──────╮\n"
            "│      │\n"
            "│      │\n"
            "│      │\n"
            "╰──────╯");
}

TEST_F(BoxLayout, ModalLinesAndHeight) {
  // The rows are: padding, title, blank, each body line, blank, footer, then blank rows filling
  // out the height of 11.
  EXPECT_EQ(NewModal(plain_).Title("Help").Body({"q quit", "r retry"}).FooterHint("esc close").Size(14, 11).Render(),
            "╭────────────╮\n"
            "│            │\n"
            "│ Help       │\n"
            "│            │\n"
            "│ q quit     │\n"
            "│ r retry    │\n"
            "│            │\n"
            "│ esc close  │\n"
            "│            │\n"
            "│            │\n"
            "╰────────────╯");
}

TEST_F(BoxColour, ModalColours) {
  // The inner area of a modal is drawn with its own background escape, bg, around every piece.
  const auto ls = lines(NewModal(colour_).Title("T").Body({"b"}).Size(8, 5).Render());
  const std::string border = "\\e[38;2;181;141;240m";
  const std::string bg = "\\e[48;2;10;12;16m";
  EXPECT_EQ(Visible(ls[0]), border + "╭──────╮\\e[0m" + BG);
  EXPECT_EQ(Visible(ls[2]), border + "│\\e[0m" + BG + bg + " \\e[0m" + BG + bg + "\\e[1;38;2;181;141;240mT\\e[0m" + BG +
                                "\\e[0m" + BG + bg + "    \\e[0m" + BG + border + "│\\e[0m" + BG);
  EXPECT_EQ(Visible(ls[4]), border + "│\\e[0m" + BG + bg + " \\e[0m" + BG + bg + "\\e[38;2;255;255;255mb\\e[0m" + BG +
                                "\\e[0m" + BG + bg + "    \\e[0m" + BG + border + "│\\e[0m" + BG);
  // NoColor: attributes only, no border colour, no background.
  const auto nc = lines(NewModal(plain_).Title("T").FooterHint("f").Size(8, 5).Render());
  // Without a body, the footer hint comes at row 5, right below the title and a blank row.
  EXPECT_EQ(Visible(nc[2]), "│ \\e[1mT\\e[0m" + BG + "    │");
  EXPECT_EQ(Visible(nc[5]), "│ \\e[3mf\\e[0m" + BG + "    │");
}

TEST_F(BoxLayout, ToastKinds) {
  // Kind picks the icon: 5 is ℹ, 1 is ✓ and 2 is ✗; a toast with no Kind shows ℹ. Render(0) gives
  // the minimum 6-cell box, where "ok" drops below the icon.
  EXPECT_EQ(NewToast(plain_).Kind(5).Copy("saved").Render(20),
            "╭──────────────────╮\n"
            "│ ℹ saved          │\n"
            "╰──────────────────╯");
  EXPECT_EQ(NewToast(plain_).Kind(1).Copy("ok").Render(0), "╭────╮\n│ ✓  │\n│ ok │\n╰────╯");
  EXPECT_EQ(lines(NewToast(plain_).Kind(2).Copy("no").Render(8))[1], "│ ✗ no │");
  // A long message continues on further lines inside the box.
  EXPECT_EQ(NewToast(plain_).Copy("one two three").Render(10),
            "╭────────╮\n"
            "│ ℹ one  │\n"
            "│ two    │\n"
            "│ three  │\n"
            "╰────────╯");
}

TEST_F(BoxColour, ToastColours) {
  // Kind 2 colours both the border and the icon with one colour.
  const auto ls = lines(NewToast(colour_).Kind(2).Copy("x").Render(8));
  const std::string pink = "\\e[38;2;217;124;191m";
  const std::string bg = "\\e[48;2;10;12;16m";
  EXPECT_EQ(Visible(ls[0]), pink + "╭──────╮\\e[0m" + BG);
  EXPECT_EQ(Visible(ls[1]), pink + "│\\e[0m" + BG + bg + " \\e[0m" + BG + bg + "\\e[1;38;2;217;124;191m✗\\e[0m" + BG +
                                " \\e[38;2;255;255;255mx\\e[0m" + BG + "\\e[0m" + BG + bg + "  \\e[0m" + BG + pink +
                                "│\\e[0m" + BG);
  EXPECT_EQ(NewToast(plain_).Kind(2).Copy("x").Render(8), "╭──────╮\n│ ✗ x  │\n╰──────╯");
}

TEST(RenderBox, RoundedPaddedOverlayBorder) {
  tui::ScopedProfile profile(tui::ColorProfile::Ascii);
  const auto t = theme::forTheme("tokyo-night-storm", true);
  // Two cells of padding on each side and a blank row above and below leave 4 cells of room at
  // width 10.
  EXPECT_EQ(renderBox({"ab", "cd"}, 10, t),
            "╭────────╮\n"
            "│        │\n"
            "│  ab    │\n"
            "│  cd    │\n"
            "│        │\n"
            "╰────────╯");
  // A line longer than the room (10 - 6 cells) continues on the next row.
  EXPECT_EQ(renderBox({"abcdef"}, 10, t),
            "╭────────╮\n"
            "│        │\n"
            "│  abcd  │\n"
            "│  ef    │\n"
            "│        │\n"
            "╰────────╯");
}

TEST(RenderBox, BorderColourOnlyWithColour) {
  tui::ScopedProfile profile(tui::ColorProfile::TrueColor);
  const auto colour = theme::forTheme("tokyo-night-storm", false);
  const auto plain = theme::forTheme("tokyo-night-storm", true);
  const std::string overlay0 = "\\e[38;2;42;49;60m";
  // Only the presence or absence of a 24-bit foreground escape is checked here.
  EXPECT_NE(Visible(renderBox({"x"}, 8, colour)).find(overlay0 + "╭"), std::string::npos);
  EXPECT_EQ(Visible(renderBox({"x"}, 8, plain)).find("38;2"), std::string::npos);
}

}  // namespace
}  // namespace brinwex::components
