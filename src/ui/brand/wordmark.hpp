// The product's wordmark as multi-line ASCII art in the theme's colours, for
// the sign-in gate and the welcome intro. Pure; never fails.
#pragma once

#include <string>

#include "ui/theme/theme.hpp"

namespace brinwex::brand {

// From this many cells on the large art is drawn, below it the compact one.
inline constexpr int kLargeMinWidth = 52;

// The uncoloured art: "brinwex" in six lines (at most 43 cells) when width
// is at least 52, else "Bwex" in five lines (at most 25 cells). No leading or
// trailing empty line; lines are not padded to a common width.
std::string RawWordmarkForWidth(int width);

// The art with line i bold in Mauve, Mint, Sky for i mod 3 = 0, 1, 2 (only
// bold under NoColor); not centred, padded or passed through FillBg.
std::string RenderWordmark(int width, const theme::Tokens& tokens);

}  // namespace brinwex::brand
