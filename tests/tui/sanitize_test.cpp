#include "tui/sanitize.hpp"

#include <gtest/gtest.h>

#include "tui/width.hpp"

namespace brinwex::tui {
namespace {

struct SanCase {
  const char* name;
  std::string in;
  std::string want;
};

TEST(Sanitize, MakesControlsVisibleAndInert) {
  const SanCase cases[] = {
      {"plain", "hello, 世界 é\u0301 \U0001F600", "hello, 世界 é\u0301 \U0001F600"},
      {"escape sequence", "\x1b[2J\x1b]0;pwned\x07", "␛[2J␛]0;pwned␇"},
      {"newline and cr", "a\r\nb", "a␍␊b"},
      {"nul and del", std::string("a\0b\x7f", 4), "a␀b␡"},
      {"tab", "a\tb", "a    b"},
      {"c1 csi encoded",
       "a\xc2\x9b"
       "31m",
       "a\uFFFD31m"},
      {"c1 nel", "a\xc2\x85", "a\uFFFD"},
      {"raw 0x9b byte",
       "a\x9b"
       "31m",
       "a\uFFFD31m"},
      {"truncated utf-8", "a\xe6\x97", "a\uFFFD\uFFFD"},
      {"latin-1 kept", "\u00a0\u00e9", "\u00a0\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sanitize(c.in), c.want) << c.name;
    EXPECT_EQ(Sanitize(c.in).find('\x1b'), std::string::npos) << c.name;
  }
}

TEST(Sanitize, KeepsLineBreaksWhenAsked) {
  SanitizeOptions keep;
  keep.keep_newlines = true;
  EXPECT_EQ(Sanitize("a\r\nb\nc\rd\x1b", keep), "a\nb\nc␍d␛");
}

TEST(Sanitize, ResultHasNoControlBytes) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(char(i));
  const std::string out = Sanitize(all);
  for (unsigned char c : out) {
    EXPECT_FALSE(c < 0x20 || c == 0x7f) << int(c);
  }
  // Every byte became something the width measure sees as printable.
  EXPECT_GT(StringWidth(out), 0);
}

}  // namespace
}  // namespace brinwex::tui
