// Pure text helpers of the Dashboard tab: the short formats of token counts,
// bonus minutes and ages and the eighth-step bar of the weekly chart
// (padding, cutting and centring by cells are tui/style_layout.hpp's; the
// box and the call count the Engines tab shares are ui/components'). Nothing
// here keeps state or fails.
//
// Widths are display widths in terminal cells (escape sequences count
// none). Rounding, where named: `round` is to the nearest integer with
// halves away from zero; divisions written "/" between integers truncate
// toward zero.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/theme/theme.hpp"

namespace brinwex::dashboard {

// x rounded to one decimal: "%.0f" when that leaves no fraction, else
// "%.1f" ("1" for 1.04, "1.1" for 1.05).
std::string trimZero(double x);
// "0" for n <= 0, the digits below 1000, else trimZero of n scaled to
// thousands, millions or billions with "k", "M" or "B".
std::string formatTokens(std::int64_t n);
// The same thresholds with the scaled count rounded to an integer.
std::string formatTokensShort(std::int64_t n);
// "0m" for x <= 0 or NaN; "+Nm" below an hour, "+Nh Nm" below a day, then
// "+Nd Nh".
std::string formatBonusRunway(double minutes);
// "Ns ago" below a minute, "Nm ago" below an hour, else "Nh ago".
std::string formatAgo(std::int64_t seconds);

// x rounded to the nearest integer, halves away from zero; NaN gives 0 and
// values beyond the 64-bit range saturate.
std::int64_t roundHalfAway(double x);

// One vertical bar of the weekly chart: rows strings of max(width, 1) cells,
// top first, filled from the bottom in eighths of a cell in proportion
// value / maximum (at least one eighth for any value above 0). The body is
// lilac and the topmost drawn row mint; an empty bar is a dim "▁" line.
std::vector<std::string> renderBar(std::int64_t value, std::int64_t maximum, int rows, int width,
                                   const theme::Tokens& tokens);

}  // namespace brinwex::dashboard
