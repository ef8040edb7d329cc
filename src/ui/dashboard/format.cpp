/*
 * Turns token counts, bonus minutes and ages into the short texts the Dashboard shows, and draws
 * one bar of the weekly chart from eighth-block glyphs. The token formats pick a scale by
 * thresholds on the raw count, then round the scaled value through trimZero or roundHalfAway.
 * renderBar turns value / maximum into a number of eighths across the rows and splits it into full
 * cells plus one partial cell. No function here keeps state between calls.
 */
#include "ui/dashboard/format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "tui/style.hpp"
#include "tui/style_layout.hpp"

namespace brinwex::dashboard {

namespace {

std::string repeat(std::string_view glyph, int n) {
  std::string out;
  // A negative n reserves nothing and skips the loop, so the result is empty.
  out.reserve(glyph.size() * std::size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i) out += glyph;
  return out;
}

std::string printf1(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Entry k - 1 is the glyph filled k eighths, so kEighths[7] is a full cell and kEighths[0] the
// thinnest line.
constexpr const char* kEighths[8] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

}  // namespace

std::int64_t roundHalfAway(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);  // halves away from zero
  // 2^63 is the first double past the int64 range.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // Converting an out-of-range double to int64 is undefined, so both ends are caught before the
  // cast; -2^63 itself is exactly the int64 minimum.
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(r);
}

std::string trimZero(double x) {
  // Rounds to tenths: 12.34 gives 123.4, then 123, then 12.3, which prints with "%.1f".
  const double r = std::round(x * 10) / 10;
  if (r == std::trunc(r)) return printf1("%.0f", r);
  return printf1("%.1f", r);
}

std::string formatTokens(std::int64_t n) {
  if (n <= 0) return "0";
  if (n < 1000) return std::to_string(n);
  const double x = double(n);
  // The unit is chosen from n before rounding: 999999 gives 999.999, which trimZero rounds to
  // "1000", so the result is "1000k".
  if (n < 1000000) return trimZero(x / 1e3) + "k";
  if (n < 1000000000) return trimZero(x / 1e6) + "M";
  return trimZero(x / 1e9) + "B";
}

std::string formatTokensShort(std::int64_t n) {
  if (n <= 0) return "0";
  if (n < 1000) return std::to_string(n);
  const double x = double(n);
  // 1500 gives 1.5, rounded away from zero to 2, so "2k".
  if (n < 1000000) return std::to_string(roundHalfAway(x / 1e3)) + "k";
  if (n < 1000000000) return std::to_string(roundHalfAway(x / 1e6)) + "M";
  return std::to_string(roundHalfAway(x / 1e9)) + "B";
}

std::string formatBonusRunway(double minutes) {
  // The negated comparison also sends NaN here, because any comparison with NaN is false.
  if (!(minutes > 0)) return "0m";  // also NaN
  const std::int64_t m = roundHalfAway(minutes);
  if (m < 60) return "+" + std::to_string(m) + "m";
  const std::int64_t h = m / 60;
  // 125.4 minutes rounds to 125, so h = 2 and the result is "+2h 5m".
  if (h < 24) return "+" + std::to_string(h) + "h " + std::to_string(m - 60 * h) + "m";
  const std::int64_t d = h / 24;
  // 1500 minutes gives h = 25 and d = 1, so "+1d 1h"; the leftover minutes are dropped.
  return "+" + std::to_string(d) + "d " + std::to_string(h - 24 * d) + "h";
}

std::string formatAgo(std::int64_t seconds) {
  // Every value under 60, negatives included, prints in seconds.
  if (seconds < 60) return std::to_string(seconds) + "s ago";
  const std::int64_t m = seconds / 60;
  if (m < 60) return std::to_string(m) + "m ago";
  // The hours are truncated: 7199 seconds gives m = 119 and "1h ago".
  return std::to_string(m / 60) + "h ago";
}

std::vector<std::string> renderBar(std::int64_t value, std::int64_t maximum, int rows, int width,
                                   const theme::Tokens& tokens) {
  const int w = std::max(width, 1);
  if (rows <= 0) return {};
  std::vector<std::string> out(std::size_t(rows), tui::spaces(w));
  // A zero or negative value or maximum draws blank rows with a dim thinnest line at the bottom.
  if (maximum <= 0 || value <= 0) {
    out.back() = tokens.Dim.Render(repeat(kEighths[0], w));
    return out;
  }
  const tui::Style lilac = tokens.NoColor ? tui::Style() : tui::Style().Foreground(tokens.Hex("lilac"));
  const tui::Style mint = tokens.NoColor ? tui::Style() : tui::Style().Foreground(tokens.Hex("mint"));
  // Each row holds 8 eighths, so 7 rows give 56 units.
  const std::int64_t most = std::int64_t(rows) * 8;
  // The clamp keeps any positive value visible as at least one eighth, and a value above maximum
  // within the rows. Example: 7 rows, value 30, maximum 100 gives 16.8, then 17 units, so full = 2
  // and part = 1.
  const std::int64_t units =
      std::clamp<std::int64_t>(roundHalfAway(double(value) / double(maximum) * double(most)), 1, most);
  const std::int64_t full = units / 8;
  const std::int64_t part = units - 8 * full;
  for (int i = 0; i < rows; ++i) {
    // d counts rows from the bottom: the last string (i = rows - 1) has d = 0.
    const std::int64_t d = rows - 1 - i;
    if (d < full) {
      // With no partial cell, the highest full row takes the mint top colour instead.
      const bool top = part == 0 && d == full - 1;
      out[std::size_t(i)] = (top ? mint : lilac).Render(repeat(kEighths[7], w));
    } else if (d == full && part > 0) {
      // With part = 1 the row above the full ones shows the thinnest glyph in mint, and the rows
      // below it stay lilac.
      out[std::size_t(i)] = mint.Render(repeat(kEighths[part - 1], w));
    }
  }
  return out;
}

}  // namespace brinwex::dashboard
