/*
 * Checks the colour helpers against fixed expectations: ParseHex turns "#rrggbb" into RGB,
 * ToANSI256 and ToANSI16 map an RGB to its nearest palette entry, ColorSGR writes the SGR
 * parameter text for a profile, and DetectProfile picks a profile from a terminal flag and an
 * environment built by base::Env::Of. Table tests stream the case's hex or name so a failure names
 * its row.
 */
#include "tui/colour.hpp"

#include <gtest/gtest.h>

#include <map>

namespace brinwex::tui {
namespace {

TEST(ParseHex, AcceptsOnlyHashAndSixHexDigits) {
  // Each pair of hex digits is one channel: 0a, 0c and 10 give 10, 12 and 16. Upper-case digits
  // are accepted too.
  EXPECT_EQ(ParseHex("#0a0c10"), (RGB{10, 12, 16}));
  EXPECT_EQ(ParseHex("#FFFFFF"), (RGB{255, 255, 255}));
  EXPECT_FALSE(ParseHex(""));
  // Rejected: no leading #, five digits, a non-hex digit, seven digits.
  EXPECT_FALSE(ParseHex("0a0c10"));
  EXPECT_FALSE(ParseHex("#0a0c1"));
  EXPECT_FALSE(ParseHex("#0a0c1g"));
  EXPECT_FALSE(ParseHex("#0a0c100"));
}

struct ConvCase {
  const char* hex;
  int ansi256;
  int ansi16;
};

TEST(ColorConversion, PicksTheNearestPaletteEntry) {
  const ConvCase cases[] = {
      {"#000000", 16, 0},                                              // cube black beats grey 232
      {"#ffffff", 231, 15}, {"#ff0000", 196, 9}, {"#0a0c10", 232, 0},  // theme "base": a dark grey
      {"#808080", 244, 8},                                             // grey ramp
      {"#d7dde6", 253, 7},                                             // "subtext0": a light grey
      {"#5f87af", 67, 4},                                              // exactly a cube entry; a dull blue
      {"#b58df0", 141, 12},                                            // "lilac": a bright blue-violet, not grey
      {"#7fd0bb", 115, 14},                                            // "mint"
      {"#d4ac4d", 179, 11},                                            // "lemon"
      {"#e06d6d", 167, 9},                                             // "red"
      {"#d97cbf", 175, 13},                                            // "pink"
      {"#6dba6d", 71, 2},                                              // "green"
  };
  for (const auto& c : cases) {
    // Dereferenced without a check, so every hex in the table must parse.
    const RGB rgb = *ParseHex(c.hex);
    EXPECT_EQ(ToANSI256(rgb), c.ansi256) << c.hex;
    EXPECT_EQ(ToANSI16(rgb), c.ansi16) << c.hex;
  }
}

TEST(ColorConversion, ANSI256IsTheTrueNearest) {
  // The closed form must agree with a full search over entries 16-255.
  auto d2 = [](RGB a, RGB b) {
    const int r = a.r - b.r, g = a.g - b.g, bl = a.b - b.b;
    return r * r + g * g + bl * bl;
  };
  // Steps of 17, 13 and 11 sample 16, 20 and 24 levels, so 7680 colours are checked against all
  // 240 entries.
  for (int r = 0; r < 256; r += 17) {
    for (int g = 0; g < 256; g += 13) {
      for (int b = 0; b < 256; b += 11) {
        const RGB c{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
        // The search keeps the first entry at the smallest distance. Comparing distances rather
        // than indices lets ToANSI256 pick any entry tied for nearest.
        int best = 16;
        for (int i = 17; i < 256; ++i) {
          if (d2(c, ANSI256ToRGB(i)) < d2(c, ANSI256ToRGB(best))) best = i;
        }
        EXPECT_EQ(d2(c, ANSI256ToRGB(ToANSI256(c))), d2(c, ANSI256ToRGB(best))) << r << "," << g << "," << b;
      }
    }
  }
}

TEST(ColorSGR, WritesEachProfilesForm) {
  const RGB base{10, 12, 16};
  // 38 selects foreground and 48 background; 2 is followed by r;g;b and 5 by a palette index.
  EXPECT_EQ(ColorSGR(base, ColorProfile::TrueColor, false), "38;2;10;12;16");
  EXPECT_EQ(ColorSGR(base, ColorProfile::TrueColor, true), "48;2;10;12;16");
  EXPECT_EQ(ColorSGR(base, ColorProfile::ANSI256, true), "48;5;232");
  // The 16-colour form is one code: 40 is a black background, 97 and 107 are bright white
  // foreground and background.
  EXPECT_EQ(ColorSGR(base, ColorProfile::ANSI16, true), "40");
  EXPECT_EQ(ColorSGR(RGB{255, 255, 255}, ColorProfile::ANSI16, false), "97");
  EXPECT_EQ(ColorSGR(RGB{255, 255, 255}, ColorProfile::ANSI16, true), "107");
  EXPECT_EQ(ColorSGR(base, ColorProfile::NoColor, false), "");
  EXPECT_EQ(ColorSGR(base, ColorProfile::Ascii, false), "");
}

struct DetectCase {
  const char* name;
  bool terminal;
  std::map<std::string, std::string, std::less<>> env;
  ColorProfile want;
};

TEST(DetectProfile, FollowsTerminalAndEnvironment) {
  // The rows set the precedence. Not a terminal gives Ascii whatever COLORTERM says. A non-empty
  // NO_COLOR gives NoColor. COLORTERM truecolor or 24bit wins over TERM. A kitty TERM gives
  // TrueColor and a -256color TERM gives ANSI256. TERM dumb gives Ascii, and any other TERM, or
  // none, gives ANSI16.
  const DetectCase cases[] = {
      {"pipe", false, {{"COLORTERM", "truecolor"}}, ColorProfile::Ascii},
      {"no color", true, {{"NO_COLOR", "1"}, {"COLORTERM", "truecolor"}}, ColorProfile::NoColor},
      {"empty no color counts as unset", true, {{"NO_COLOR", ""}, {"COLORTERM", "truecolor"}}, ColorProfile::TrueColor},
      {"truecolor", true, {{"COLORTERM", "truecolor"}, {"TERM", "xterm"}}, ColorProfile::TrueColor},
      {"24bit", true, {{"COLORTERM", "24bit"}}, ColorProfile::TrueColor},
      {"kitty", true, {{"TERM", "xterm-kitty"}}, ColorProfile::TrueColor},
      {"256", true, {{"TERM", "xterm-256color"}}, ColorProfile::ANSI256},
      {"16", true, {{"TERM", "xterm"}}, ColorProfile::ANSI16},
      {"nothing", true, {}, ColorProfile::ANSI16},
      {"dumb", true, {{"TERM", "dumb"}}, ColorProfile::Ascii},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectProfile(c.terminal, base::Env::Of(c.env)), c.want) << c.name;
}

}  // namespace
}  // namespace brinwex::tui
