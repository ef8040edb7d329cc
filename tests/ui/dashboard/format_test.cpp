/*
 * Checks the dashboard's number and time formatters and the block-bar renderer with table-driven
 * cases. Every rounding here is half away from zero, so exact halves differ from the
 * round-half-to-even that printf commonly applies. NaN, negative and infinite inputs are checked
 * to come out as a defined text or a saturated value. The Bar fixture forces the Ascii profile so
 * bar rows compare as plain glyphs, while BarColour switches to TrueColor for its own checks.
 */
#include "ui/dashboard/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tui/style.hpp"
#include "tui/visible.hpp"
#include "tui/width.hpp"

namespace brinwex::dashboard {
namespace {

using testing::Visible;

// NaN gives 0. Values beyond the int64 range, infinities included, saturate at its limits instead
// of being converted out of range.
TEST(RoundHalfAway, HalvesAwayFromZeroAndSaturates) {
  struct Case {
    double x;
    std::int64_t want;
  };
  const Case cases[] = {
      {0.5, 1},
      {1.5, 2},
      {2.5, 3},  // "%.0f" would give 2
      {-0.5, -1},
      {-2.5, -3},
      {0.49999, 0},
      {NAN, 0},
      {INFINITY, std::numeric_limits<std::int64_t>::max()},
      {-INFINITY, std::numeric_limits<std::int64_t>::min()},
      {1e300, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(roundHalfAway(c.x), c.want) << c.x;
}

// The value is scaled by ten, rounded half away and printed with one decimal unless that decimal
// is zero. For example, 1.04 → 10.4 → 10 → "1", 999.95 → 9999.5 → 10000 → "1000", and 0.25 → 2.5 →
// 3 → "0.3".
TEST(TrimZero, OneDecimalWithoutATrailingZero) {
  struct Case {
    double x;
    std::string want;
  };
  const Case cases[] = {
      {1.04, "1"},   {1.05, "1.1"},    {1.0, "1"},
      {1.5, "1.5"},  {999.95, "1000"}, {0.25, "0.3"},  // rounded half away before printing, not "%.1f" of 0.25
      {2.25, "2.3"}, {12.0, "12"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimZero(c.x), c.want) << c.x;
}

// Below 1000 the count prints whole, and negatives print as "0". The unit is picked on the
// unscaled count (k below a million, M below a billion, B above), then the scaled value goes
// through one-decimal rounding. So 999950 becomes 999.95 → "1000k", never "1M". B is the largest
// unit: the int64 maximum is about 9223372036.85 billions, printed "9223372036.9B".
TEST(FormatTokens, ScalesWithOneDecimal) {
  struct Case {
    std::int64_t n;
    std::string want;
  };
  const Case cases[] = {
      {-5, "0"},
      {0, "0"},
      {1, "1"},
      {999, "999"},
      {1000, "1k"},
      {1500, "1.5k"},
      {1049, "1k"},
      {1050, "1.1k"},
      {999949, "999.9k"},
      {999950, "1000k"},  // the threshold uses the count before scaling
      {1000000, "1M"},
      {1049999, "1M"},
      {1050000, "1.1M"},
      {2000000, "2M"},
      {999999999, "1000M"},
      {1000000000, "1B"},
      {2500000000, "2.5B"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036.9B"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatTokens(c.n), c.want) << c.n;
}

// Same units and thresholds, but the scaled value is rounded to a whole number: 1499 → 1.499 →
// "1k", 2500 → 2.5 → "3k", and 999600 → 999.6 → "1000k".
TEST(FormatTokensShort, RoundsHalfAwayFromZero) {
  struct Case {
    std::int64_t n;
    std::string want;
  };
  const Case cases[] = {
      {-1, "0"},        {0, "0"},           {999, "999"},       {1000, "1k"},
      {1499, "1k"},     {1500, "2k"},       {2500, "3k"},  // half away from zero, not to even
      {999499, "999k"}, {999600, "1000k"},  {1000000, "1M"},    {1500000, "2M"},
      {2500000, "3M"},  {1000000000, "1B"}, {2500000000, "3B"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatTokensShort(c.n), c.want) << c.n;
}

// Zero, negative and NaN minutes print "0m" with no plus. Any positive input gets "+" and is
// rounded half away to whole minutes, so 0.4 is "+0m" and 59.5 becomes 60, "+1h 0m". From 1440
// minutes, days and hours are shown and minutes dropped: 1499 is 1d 0h 59m, read "+1d 0h".
// Infinity still prints a finite day count.
TEST(FormatBonusRunway, MinutesHoursDays) {
  struct Case {
    double x;
    std::string want;
  };
  const Case cases[] = {
      {0, "0m"},
      {-3, "0m"},
      {NAN, "0m"},
      {0.3, "+0m"},
      {0.4, "+0m"},
      {0.5, "+1m"},
      {59.4, "+59m"},
      {59.5, "+1h 0m"},
      {60, "+1h 0m"},
      {61, "+1h 1m"},
      {1439, "+23h 59m"},
      {1440, "+1d 0h"},
      {1500, "+1d 1h"},
      {1499, "+1d 0h"},  // minutes are dropped from a day on
      {INFINITY, "+6405119470038038d 18h"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatBonusRunway(c.x), c.want) << c.x;
}

// Each figure is truncated to its largest unit, so 119 s is "1m ago". Hours do not roll into days,
// so 86400 s is "24h ago".
TEST(FormatAgo, SecondsMinutesHours) {
  struct Case {
    std::int64_t s;
    std::string want;
  };
  const Case cases[] = {
      {0, "0s ago"},     {59, "59s ago"},  {60, "1m ago"},   {119, "1m ago"},    {300, "5m ago"},
      {3599, "59m ago"}, {3600, "1h ago"}, {7200, "2h ago"}, {86400, "24h ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatAgo(c.s), c.want) << c.s;
}

// Bars are checked uncoloured (rows as text) and, once, with their colours.
class Bar : public ::testing::Test {
 protected:
  tui::ScopedProfile profile_{tui::ColorProfile::Ascii};
  theme::Tokens tokens_ = theme::forTheme("tokyo-night-storm", false);
};

// A bar has rows × 8 eighth-steps, and units = round(value / maximum × steps), capped at the
// total. Rows fill from the bottom: each full set of eight draws "█", the remainder picks a
// partial glyph on the next row, and rows above stay blank. For 5/10 on seven rows: 56 × 0.5 = 28
// units, three full rows and four eighths, "▄". A positive value that rounds to zero is raised to
// one unit. Zero, negative or zero-maximum bars draw a "▁" baseline on the bottom row only. Rows
// are returned top first.
TEST_F(Bar, EighthSteps) {
  struct Case {
    const char* name;
    std::int64_t value, maximum;
    int rows, width;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"half: three full rows and a half block",
       5,
       10,
       7,
       5,
       {"     ", "     ", "     ", "▄▄▄▄▄", "█████", "█████", "█████"}},
      {"full", 10, 10, 7, 5, {"█████", "█████", "█████", "█████", "█████", "█████", "█████"}},
      {"raised to one eighth", 1, 10000, 7, 5, {"     ", "     ", "     ", "     ", "     ", "     ", "▁▁▁▁▁"}},
      {"zero value", 0, 10, 3, 2, {"  ", "  ", "▁▁"}},
      {"zero maximum", 5, 0, 3, 2, {"  ", "  ", "▁▁"}},
      {"negative value", -5, 10, 2, 1, {" ", "▁"}},
      {"above the maximum is capped", 30, 10, 2, 1, {"█", "█"}},
      {"width below one is one", 10, 10, 1, 0, {"█"}},
      // 1/56 steps: each eighth of the whole height adds one glyph level.
      {"one row, 3/8", 3, 8, 1, 1, {"▃"}},
      {"one row, 7/8", 7, 8, 1, 1, {"▇"}},
      {"two rows, 9/16", 9, 16, 2, 1, {"▁", "█"}},
      {"two rows, 15/16", 15, 16, 2, 1, {"▇", "█"}},
      {"two rows, half", 1, 2, 2, 1, {" ", "█"}},
      // units = round(value / max * 56): 0.5 / 56 of the maximum rounds up.
      {"half an eighth rounds up", 1, 112, 7, 1, {" ", " ", " ", " ", " ", " ", "▁"}},
      {"three halves of an eighth round up", 3, 112, 7, 1, {" ", " ", " ", " ", " ", " ", "▂"}},
  };
  for (const auto& c : cases) EXPECT_EQ(renderBar(c.value, c.maximum, c.rows, c.width, tokens_), c.want) << c.name;
}

// A full body row is lilac and the topmost drawn row, partial or full, is mint. The baseline of an
// empty bar uses the Dim style. With half of seven rows, row 3 holds the mint half block and rows
// 4 to 6 hold lilac blocks.
TEST(BarColour, LilacBodyMintTopDimEmpty) {
  tui::ScopedProfile profile(tui::ColorProfile::TrueColor);
  const auto t = theme::forTheme("tokyo-night-storm", false);
  auto vis = [](std::vector<std::string> rows) {
    for (auto& r : rows) r = Visible(r);
    return rows;
  };
  const auto half = vis(renderBar(5, 10, 7, 2, t));
  const std::string lilacBlock = Visible(tui::Style().Foreground(t.Hex("lilac")).Render("██"));
  const std::string mintHalf = Visible(tui::Style().Foreground(t.Hex("mint")).Render("▄▄"));
  EXPECT_EQ(half[2], "  ");
  EXPECT_EQ(half[3], mintHalf);
  EXPECT_EQ(half[4], lilacBlock);
  EXPECT_EQ(half[6], lilacBlock);

  const auto full = vis(renderBar(10, 10, 3, 2, t));
  EXPECT_EQ(full[0], Visible(tui::Style().Foreground(t.Hex("mint")).Render("██")));
  EXPECT_EQ(full[1], lilacBlock);

  const auto empty = vis(renderBar(0, 0, 2, 2, t));
  EXPECT_EQ(empty[1], Visible(t.Dim.Render("▁▁")));
  EXPECT_EQ(empty[1], "\\e[2;38;2;42;49;60m▁▁\\e[0m");

  // Without colour the glyphs stay, plain.
  const auto plain = theme::forTheme("tokyo-night-storm", true);
  const auto p = renderBar(5, 10, 7, 2, plain);
  EXPECT_EQ(p[3], "▄▄");
  EXPECT_EQ(p[4], "██");
}

}  // namespace
}  // namespace brinwex::dashboard
