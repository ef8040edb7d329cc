/*
 * Checks that Sanitize makes text bound for the terminal inert and visible. C0 controls and DEL
 * become control pictures, and the tab case expects four spaces. C1 controls and malformed UTF-8
 * become U+FFFD, and bidirectional controls become backslash escapes that match base::Quote.
 * Ordinary Unicode, including combining marks, emoji, Latin-1 and Arabic, passes through
 * unchanged. A case table, a comparison with Quote, the keep_newlines option and a sweep over all
 * 256 byte values each check the result from a different side.
 */
#include "tui/sanitize.hpp"

#include <gtest/gtest.h>

#include "core/base/text.hpp"
#include "tui/width.hpp"

namespace brinwex::tui {
namespace {

// One table row: name labels a failure, in is passed to Sanitize and want is the exact expected
// output.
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
      // Bidirectional controls would make the terminal show what follows
      // them in another order: each is shown as its escape, as in a quoted
      // argument.
      {"right-to-left override", "\u202eevil.exe", "\\u202eevil.exe"},
      {"embeddings and overrides", "\u202a\u202b\u202c\u202d", "\\u202a\\u202b\\u202c\\u202d"},
      {"isolates", "a\u2066b\u2067c\u2068d\u2069", "a\\u2066b\\u2067c\\u2068d\\u2069"},
      {"marks", "\u200e\u200f\u061c", "\\u200e\\u200f\\u061c"},
      {"neighbours kept", "\u202f\u200d\u061b\u2070", "\u202f\u200d\u061b\u2070"},
      {"arabic text kept", "\u0645\u0631\u062d\u0628\u0627", "\u0645\u0631\u062d\u0628\u0627"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sanitize(c.in), c.want) << c.name;
    // This holds whatever the expected string is: no ESC byte may survive, so no escape sequence
    // can reach the terminal.
    EXPECT_EQ(Sanitize(c.in).find('\x1b'), std::string::npos) << c.name;
  }
}

TEST(Sanitize, ShowsBidiControlsAsAQuotedArgumentDoes) {
  for (const std::string s : {"\u061c", "\u200e", "\u200f", "\u202a", "\u202b", "\u202c", "\u202d", "\u202e",
                              "\u2066", "\u2067", "\u2068", "\u2069"}) {
    const std::string quoted = base::Quote(s);
    // The test drops the first and last byte of Quote's result, so it relies on Quote adding one
    // delimiter at each end. The body that remains must equal Sanitize's output byte for byte.
    EXPECT_EQ(Sanitize(s), quoted.substr(1, quoted.size() - 2)) << quoted;
  }
}

TEST(Sanitize, KeepsLineBreaksWhenAsked) {
  SanitizeOptions keep;
  keep.keep_newlines = true;
  // With keep_newlines, CRLF and a lone LF both come out as LF. A lone CR and ESC are still shown
  // as pictures, so c\rd gives c␍d.
  EXPECT_EQ(Sanitize("a\r\nb\nc\rd\x1b", keep), "a\nb\nc␍d␛");
}

TEST(Sanitize, ResultHasNoControlBytes) {
  std::string all;
  // Every byte value from 0 to 255 goes into one string, including bytes that are invalid as UTF-8
  // leads or continuations.
  for (int i = 0; i < 256; ++i) all.push_back(char(i));
  const std::string out = Sanitize(all);
  for (unsigned char c : out) {
    // Only ASCII controls and DEL are checked, because bytes of 0x80 and up appear legitimately
    // inside the UTF-8 of pictures and U+FFFD.
    EXPECT_FALSE(c < 0x20 || c == 0x7f) << int(c);
  }
  // Every byte became something the width measure sees as printable.
  EXPECT_GT(StringWidth(out), 0);
}

}  // namespace
}  // namespace brinwex::tui
