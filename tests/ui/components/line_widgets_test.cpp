/*
 * Checks the single-line widgets and small text helpers by rendering each at chosen widths and
 * comparing the exact output, escapes included. A widget is made by its New* factory from a token
 * set, configured through chained setters and drawn by Render(width). The fixture forces the
 * TrueColor profile and holds a coloured and a plain token set from one theme, so each widget can
 * be seen both ways. Visible turns escape bytes into readable text, and the expectations show each
 * styled run closed by a reset followed by kLineBG, so later text keeps the page background.
 */
#include <gtest/gtest.h>

#include <climits>
#include <limits>

#include "tui/style.hpp"
#include "tui/visible.hpp"
#include "tui/width.hpp"
#include "ui/components/widgets.hpp"

namespace brinwex::components {
namespace {

using testing::Visible;
using namespace std::chrono_literals;

// The page background FillBg puts after every reset, made visible.
const std::string kLineBG = "\\e[48;2;10;12;16m";

// plain_ passes true as the second argument of forTheme. The expectations below show that this
// drops colours, while some widgets still emit bold, dim or italic and the page background.
class LineWidgets : public ::testing::Test {
 protected:
  tui::ScopedProfile profile_{tui::ColorProfile::TrueColor};
  theme::Tokens colour_ = theme::forTheme("tokyo-night-storm", false);
  theme::Tokens plain_ = theme::forTheme("tokyo-night-storm", true);
};

// The banner is never narrower than four cells and is always padded to its width: the icon and a
// space take two cells and the copy gets the rest. For "abcd" at width 5 the copy has three cells,
// so two letters and "…" fit. For "日本語" at width 6 the copy has four cells: "日" takes two and "…"
// one, the next two-cell character would overflow, so one space fills the gap.
TEST_F(LineWidgets, BannerWidthsAndCuts) {
  struct Case {
    const char* name;
    int level;
    std::string copy;
    int width;
    std::string want;  // NoColor: no escapes at all
  };
  const Case cases[] = {
      {"narrow area is four cells", 0, "", 2, "ℹ   "},
      {"fits exactly", 0, "abc", 5, "ℹ abc"},
      {"one cell too long", 0, "abcd", 5, "ℹ ab…"},
      {"filled to the width", 1, "hi", 8, "⚠ hi    "},
      {"wide character that does not fit leaves a space", 2, "日本語", 6, "✗ 日… "},
      {"unknown level draws as info", 7, "x", 4, "ℹ x "},
  };
  for (const auto& c : cases) {
    const std::string got = NewBanner(plain_).Level(c.level).Copy(c.copy).Render(c.width);
    EXPECT_EQ(got, c.want) << c.name;
    // The rendered width is max(4, width) whatever the copy, which the width-2 case exercises.
    EXPECT_EQ(tui::StringWidth(got), std::max(4, c.width)) << c.name;
  }
}

// The warning and error levels fill the whole width, padding included, with a background and a
// dark foreground. Info, and the unknown level 7 with it, only colours the text.
TEST_F(LineWidgets, BannerColours) {
  EXPECT_EQ(Visible(NewBanner(colour_).Level(2).Copy("boom").Render(10)),
            "\\e[38;2;8;9;12;48;2;217;124;191m✗ boom    \\e[0m" + kLineBG);
  EXPECT_EQ(Visible(NewBanner(colour_).Level(1).Copy("slow").Render(6)),
            "\\e[38;2;8;9;12;48;2;212;172;77m⚠ slow\\e[0m" + kLineBG);
  EXPECT_EQ(Visible(NewBanner(colour_).Level(7).Copy("hi").Render(4)), "\\e[38;2;106;176;230mℹ hi\\e[0m" + kLineBG);
}

// Active is clamped into the chip list: -3 marks the first chip and 99 the last. The marked chip
// gains "›" and bold. At width 20 the row measures 4+3+4+3+5 = 19 cells, so one space pads it; at
// 19 it fits exactly. Without chips the row is all spaces, and a width of 0 still gives one space.
TEST_F(LineWidgets, ChipRow) {
  const std::vector<Chip> chips = {{"all"}, {"warn"}, {"error"}};
  EXPECT_EQ(Visible(NewChipRow(plain_).Chips(chips).Active(-3).Render(20)),
            "\\e[1m›all\\e[0m" + kLineBG + "\\e[2m · \\e[0m" + kLineBG + "warn\\e[2m · \\e[0m" + kLineBG + "error ");
  EXPECT_EQ(Visible(NewChipRow(plain_).Chips(chips).Active(99).Render(19)),
            "all\\e[2m · \\e[0m" + kLineBG + "warn\\e[2m · \\e[0m" + kLineBG + "\\e[1m›error\\e[0m" + kLineBG);
  EXPECT_EQ(Visible(NewChipRow(colour_).Chips({{"a"}, {"b"}}).Active(1).Render(8)),
            "\\e[38;2;168;176;189ma\\e[0m" + kLineBG + "\\e[38;2;42;49;60m · \\e[0m" + kLineBG +
                "\\e[1;38;2;127;208;187m›b\\e[0m" + kLineBG + "  ");
  EXPECT_EQ(NewChipRow(colour_).Render(5), "     ");
  EXPECT_EQ(NewChipRow(colour_).Render(0), " ");
}

// Both are cut at the cell limit with no "…". The chip row stops inside the separator after
// "›alpha" at eight cells, and the strip at width 12 keeps only "v1" of the version.
TEST_F(LineWidgets, ChipRowAndStatusStripAreCutWithoutTail) {
  const std::string row = NewChipRow(colour_).Chips({{"alpha"}, {"beta"}}).Render(8);
  EXPECT_EQ(tui::Strip(row), "›alpha ·");
  EXPECT_EQ(tui::StringWidth(row), 8);
  // Every style opened before the cut is closed again.
  EXPECT_TRUE(row.ends_with("\x1b[0m\x1b[48;2;10;12;16m")) << Visible(row);

  StatusStrip s = NewStatusStrip(colour_).Version("1.2.3");
  const std::string strip = s.Render(12);
  EXPECT_EQ(tui::Strip(strip), "brinwex · v1");
  EXPECT_EQ(strip.find("…"), std::string::npos);
}

// Without tab keys only the global hints show. The first, "tab/shift-tab: switch", is 21 cells;
// adding " • 1-5: jump" would pass 30, so "…" ends the text at 22 cells and eight spaces pad it.
// Widths 1 and 0 both leave just the ellipsis in its style.
TEST_F(LineWidgets, Footer) {
  // Width 30: the first global hint, "…" and eight spaces.
  EXPECT_EQ(Visible(NewFooter(plain_).Render(30)), "\\e[2;3mtab/shift-tab: switch…\\e[0m" + kLineBG + "        ");
  EXPECT_EQ(Visible(NewFooter(colour_).TabKeys({{"r", "retry"}}).Render(30)),
            "\\e[2;3;38;2;62;71;84mtab/shift-tab: switch…\\e[0m" + kLineBG + "        ");
  EXPECT_EQ(Visible(NewFooter(plain_).Render(1)), "\\e[2;3m…\\e[0m" + kLineBG);
  EXPECT_EQ(Visible(NewFooter(plain_).Render(0)), "\\e[2;3m…\\e[0m" + kLineBG);
  // A key with an empty description is drawn as the key alone. The four global hints take 53
  // cells, " • enter" 8 more and " • f: follow" 12, exactly 73. At width 56 " • enter" no longer
  // fits after the 53 cells, so "…" follows the global hints and two spaces pad the line.
  EXPECT_EQ(tui::Strip(NewFooter(plain_).TabKeys({{"enter", ""}, {"f", "follow"}}).Render(73)),
            "tab/shift-tab: switch • 1-5: jump • ?: help • q: quit • enter • f: follow");
  // The tab's hints go first.
  EXPECT_EQ(tui::Strip(NewFooter(plain_).TabKeys({{"enter", ""}}).Render(56)),
            "tab/shift-tab: switch • 1-5: jump • ?: help • q: quit…  ");
  // The jump hint names the tabs there are.
  for (const auto& [n, text] :
       std::vector<std::pair<int, std::string>>{{3, "tab/shift-tab: switch • 1-3: jump • ?: help • q: quit"},
                                                {1, "tab/shift-tab: switch • 1: jump • ?: help • q: quit"},
                                                {0, "tab/shift-tab: switch • ?: help • q: quit"}}) {
    // Render pads to 60 cells, so trailing spaces are trimmed before comparing. JumpRange 3 reads
    // "1-3", 1 reads "1", and 0 drops the jump hint altogether.
    std::string line = tui::Strip(NewFooter(plain_).JumpRange(n).Render(60));
    line.erase(line.find_last_not_of(' ') + 1);
    EXPECT_EQ(line, text) << n;
  }
}

// The title is bold and is followed by a rule of width cells only when the width is positive; 0
// and -1 draw none. After a blank line each child line is indented two spaces. A child with
// newlines becomes several indented lines, and an empty child becomes an empty line.
TEST_F(LineWidgets, Section) {
  EXPECT_EQ(Visible(NewSection(plain_).Name("Info").Children({"a\nb", "", "c"}).Render(0)),
            "\\e[1mInfo\\e[0m" + kLineBG + "\n\n  a\n  b\n\n  c\n");
  // With colour tokens the accent colours the title, and the rule takes its own colour, three
  // cells long for width 3.
  EXPECT_EQ(Visible(NewSection(colour_).Name("Info").Accent("#ff0000").Children({"x"}).Render(3)),
            "\\e[1;38;2;255;0;0mInfo\\e[0m" + kLineBG + "\n\\e[38;2;42;49;60m───\\e[0m" + kLineBG + "\n\n  x\n");
  // No accent: the title has no colour; under NoColor the rule is plain.
  EXPECT_EQ(Visible(NewSection(colour_).Name("T").Render(-1)), "\\e[1mT\\e[0m" + kLineBG + "\n\n");
  EXPECT_EQ(Visible(NewSection(plain_).Name("T").Accent("#ff0000").Render(2)), "\\e[1mT\\e[0m" + kLineBG + "\n──\n\n");
}

// Frame numbers past the ten glyphs of SpinnerFrames cycle. Negative numbers, down to INT_MIN,
// which has no positive int counterpart, still map to one of the glyphs. Color sets the foreground
// only with colour tokens; the plain set draws the bare glyph even when a colour is given.
TEST_F(LineWidgets, Spinner) {
  EXPECT_EQ(NewSpinner(colour_).Frame(23).Render(), "⠸");
  EXPECT_EQ(NewSpinner(colour_).Frame(-1).Render(), "⠙");
  EXPECT_EQ(NewSpinner(colour_).Frame(INT_MIN).Render(), "⠇");
  EXPECT_EQ(Visible(NewSpinner(colour_).Color(colour_.Hex("lilac")).Frame(0).Render()),
            "\\e[38;2;181;141;240m⠋\\e[0m" + kLineBG);
  EXPECT_EQ(NewSpinner(plain_).Color("#b58df0").Frame(9).Render(), "⠏");
  EXPECT_EQ(SpinnerFrames().size(), 10u);
}

// The duration is truncated to whole seconds, and negatives show as "0s". Only non-zero parts are
// printed, and only the two largest: 3601 s reads "1h", and 5430 s is 1h30m30s and reads "1h30m".
// Hours do not roll into days: 90061 s is 25h1m1s, read "25h1m".
TEST(HumanizeDuration, WholeUnitsTruncated) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  const Case cases[] = {{0s, "0s"},    {59s, "59s"},     {60s, "1m"},   {61s, "1m1s"}, {3600s, "1h"},
                        {3601s, "1h"}, {5430s, "1h30m"}, {500ms, "0s"}, {-5s, "0s"},   {90061s, "25h1m"}};
  for (const auto& c : cases) EXPECT_EQ(humanizeDuration(c.d), c.want) << c.d.count();
}

// The strip joins the name, "v" plus the version, the mode, "listening on " plus the address, "up
// " plus humanizeDuration of the uptime, and one dot per subsystem. Dim " · " separates the
// segments but not the dots. With nothing after the name a "…" segment stands in: plain at width
// 14 that is 7+3+1 = 11 cells plus three spaces.
TEST_F(LineWidgets, StatusStrip) {
  EXPECT_EQ(Visible(NewStatusStrip(plain_).Render(14)), "\\e[1mbrinwex\\e[0m" + kLineBG + " · …   ");
  EXPECT_EQ(Visible(NewStatusStrip(colour_).Render(11)), "\\e[1;38;2;127;208;187mbrinwex\\e[0m" + kLineBG +
                                                             "\\e[38;2;42;49;60m · \\e[0m" + kLineBG +
                                                             "\\e[38;2;215;221;230m…\\e[0m" + kLineBG);
  StatusStrip s = NewStatusStrip(colour_).Version("1.2.3").Mode("Local");
  s.listenAddr = "127.0.0.1:7878";
  s.uptime = 5430s;
  // Each of these subsystem states gets its own dot colour; plain tokens draw the dots uncoloured.
  s.subsystems = {{"a", "running"}, {"b", "degraded"}, {"c", "error"}, {"d", "starting"}};
  const std::string sep = "\\e[38;2;42;49;60m · \\e[0m" + kLineBG;
  EXPECT_EQ(Visible(s.Render(80)),
            "\\e[1;38;2;127;208;187mbrinwex\\e[0m" + kLineBG + sep + "\\e[38;2;215;221;230mv1.2.3\\e[0m" + kLineBG +
                sep + "\\e[38;2;168;176;189mLocal\\e[0m" + kLineBG + sep +
                "\\e[38;2;215;221;230mlistening on 127.0.0.1:7878\\e[0m" + kLineBG + sep +
                "\\e[38;2;215;221;230mup 1h30m\\e[0m" + kLineBG + sep + "\\e[38;2;109;186;109m●\\e[0m" + kLineBG +
                "\\e[38;2;212;172;77m●\\e[0m" + kLineBG + "\\e[38;2;224;109;109m●\\e[0m" + kLineBG +
                "\\e[38;2;42;49;60m●\\e[0m" + kLineBG + "        ");
  // The mode's colour depends on its text: "Local" and "CLOUD" differ, and an unknown mode is
  // still drawn. Here 7+3+5 = 15 cells fit exactly.
  EXPECT_EQ(Visible(NewStatusStrip(colour_).Mode("CLOUD").Render(15)),
            "\\e[1;38;2;127;208;187mbrinwex\\e[0m" + kLineBG + sep + "\\e[38;2;106;176;230mCLOUD\\e[0m" + kLineBG);
  EXPECT_EQ(tui::Strip(NewStatusStrip(colour_).Mode("odd").Render(13)), "brinwex · odd");
  StatusStrip p = NewStatusStrip(plain_).Version("1").Mode("local");
  p.subsystems = {{"a", "error"}};
  // At width 0 the strip is cut to one cell: the first letter of the name, still bold.
  EXPECT_EQ(Visible(p.Render(0)), "\\e[1mb\\e[0m" + kLineBG);
  // 7+3+2+3+5+3+1 = 24 cells, so six spaces pad the line to 30.
  EXPECT_EQ(Visible(p.Render(30)), "\\e[1mbrinwex\\e[0m" + kLineBG + " · v1 · local · ●      ");
}

// Each tab reads " n title " with its one-based number, and a single space separates tabs:
// 13+1+11+1+12 = 38 cells, padded to 40. The active tab is bold on a filled background while the
// bar has focus, and drawn with a muted fill otherwise. Unlike ChipRow, an out-of-range Active
// marks no tab. A width below 38, even 0, does not cut the bar, and without tabs the bar is spaces
// only.
TEST_F(LineWidgets, TabBar) {
  const std::vector<TabSpec> tabs = {{"Dashboard", "#b58df0"}, {"Engines", ""}, {"Settings", ""}};
  const std::string other1 = "\\e[38;2;168;176;189m 1 Dashboard \\e[0m" + kLineBG;
  const std::string other3 = "\\e[38;2;168;176;189m 3 Settings \\e[0m" + kLineBG;
  EXPECT_EQ(Visible(NewTabBar(colour_).Tabs(tabs).Active(1).Render(40)),
            other1 + " \\e[1;38;2;8;9;12;48;2;181;141;240m 2 Engines \\e[0m" + kLineBG + " " + other3 + "  ");
  EXPECT_EQ(Visible(NewTabBar(colour_).Tabs(tabs).Active(1).NavFocused(false).Render(10)),
            other1 + " \\e[38;2;215;221;230;48;2;42;49;60m 2 Engines \\e[0m" + kLineBG + " " + other3);
  EXPECT_EQ(Visible(NewTabBar(colour_).Tabs(tabs).Active(3).Render(0)),
            other1 + " \\e[38;2;168;176;189m 2 Engines \\e[0m" + kLineBG + " " + other3);
  EXPECT_EQ(Visible(NewTabBar(plain_).Tabs(tabs).Active(0).Render(40)),
            "\\e[1m 1 Dashboard \\e[0m" + kLineBG + "  2 Engines   3 Settings   ");
  // Plain tokens with focus off give no escapes at all, and 38 cells need no padding.
  EXPECT_EQ(NewTabBar(plain_).Tabs(tabs).Active(0).NavFocused(false).Render(38),
            " 1 Dashboard   2 Engines   3 Settings ");
  EXPECT_EQ(NewTabBar(colour_).Render(3), "   ");
}

// Cuts by terminal cells, not bytes, and adds no ellipsis. "日" is two cells, so at width 3 the
// second character would make 4 and is dropped. Escapes take no width and are kept, including the
// closing reset after the cut.
TEST(TrimDisplayWidth, CutsByCells) {
  EXPECT_EQ(trimDisplayWidth("hello", 0), "");
  EXPECT_EQ(trimDisplayWidth("hello", -1), "");
  EXPECT_EQ(trimDisplayWidth("hello", 5), "hello");
  EXPECT_EQ(trimDisplayWidth("日本語", 3), "日");
  EXPECT_EQ(trimDisplayWidth("\x1b[1mhello\x1b[0m", 2), "\x1b[1mhe\x1b[0m");
}

// Negatives, the minimum included, print "0". Otherwise a comma goes every three digits from the
// right, up to the full 19 digits of the maximum.
TEST(FormatCount, GroupsDigitsInThrees) {
  struct Case {
    std::int64_t n;
    std::string want;
  };
  const Case cases[] = {
      {-1, "0"},
      {std::numeric_limits<std::int64_t>::min(), "0"},
      {0, "0"},
      {100, "100"},
      {999, "999"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {100000, "100,000"},
      {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatCount(c.n), c.want) << c.n;
}

}  // namespace
}  // namespace brinwex::components
