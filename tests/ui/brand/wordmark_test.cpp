/*
 * Checks the brand wordmark. RawWordmarkForWidth gives a small five-line art below 52 columns and
 * a six-line art from 52 on. RenderWordmark wraps each raw line in one style escape and a reset;
 * with colour tokens it cycles three colours line by line, and with colourless tokens it uses bold
 * alone.
 */
#include "ui/brand/wordmark.hpp"

#include <gtest/gtest.h>

#include "tui/visible.hpp"
#include "tui/width.hpp"

namespace brinwex::brand {
namespace {

// Splits on every '\n' and keeps empty pieces: "a\nb" gives {"a", "b"}, and "a\n" gives {"a", ""},
// which the size test would reject.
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

TEST(RawWordmark, SizeFollowsTheWidth) {
  struct Case {
    int width;
    std::size_t lines;
  };
  // Widths of 51 and below, including zero and negative ones, give the small art; 52 and above
  // give the large one.
  for (const Case c : {Case{-5, 5}, Case{0, 5}, Case{51, 5}, Case{52, 6}, Case{200, 6}}) {
    const std::string art = RawWordmarkForWidth(c.width);
    const auto ls = lines(art);
    EXPECT_EQ(ls.size(), c.lines) << c.width;
    EXPECT_NE(art.back(), '\n');
    for (const auto& l : ls) {
      EXPECT_FALSE(l.empty()) << c.width;
      EXPECT_LE(tui::StringWidth(l), c.lines == 6 ? 52 : 25) << l;
      // Each character must be printable ASCII.
      for (unsigned char ch : l) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << l;
    }
  }
}

TEST(RenderWordmark, ColoursCycleLilacMintSky) {
  tui::ScopedProfile p(tui::ColorProfile::TrueColor);
  const auto tokens = theme::forTheme("tokyo-night-storm", false);
  const auto ls = lines(RenderWordmark(60, tokens));
  const auto raw = lines(RawWordmarkForWidth(60));
  ASSERT_EQ(ls.size(), 6u);
  const char* prefixes[3] = {"\x1b[1;38;2;181;141;240m", "\x1b[1;38;2;127;208;187m", "\x1b[1;38;2;106;176;230m"};
  for (std::size_t i = 0; i < ls.size(); ++i) {
    EXPECT_EQ(ls[i], prefixes[i % 3] + raw[i] + "\x1b[0m") << i;
  }
}

TEST(RenderWordmark, BoldOnlyWithoutColour) {
  tui::ScopedProfile p(tui::ColorProfile::TrueColor);
  const auto tokens = theme::forTheme("tokyo-night-storm", true);
  const auto ls = lines(RenderWordmark(10, tokens));
  const auto raw = lines(RawWordmarkForWidth(10));
  ASSERT_EQ(ls.size(), 5u);
  for (std::size_t i = 0; i < ls.size(); ++i) {
    // Visible prints escapes as text; only bold and reset may surround each raw line.
    EXPECT_EQ(testing::Visible(ls[i]), "\\e[1m" + raw[i] + "\\e[0m");
  }
}

}  // namespace
}  // namespace brinwex::brand
