/*
 * Tests text helpers. Quote wraps a string in double quotes and escapes it as Go's strconv.Quote
 * does. HexDigit gives a digit's value. FormatDuration and ParseDuration write and read Go's
 * duration text, including Go's error messages.
 */
#include "core/base/text.hpp"

#include <gtest/gtest.h>

namespace brinwex::base {
namespace {

using namespace std::chrono_literals;

TEST(Quote, MatchesGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"HELP", R"("HELP")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\n", R"("tab\there\n")"},
      {"\a\b\f\r\v", R"("\a\b\f\r\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"\x7f", R"("\x7f")"},
      {"héllo 世界", "\"héllo 世界\""},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc2\x85", R"("\u0085")"},                   // C1 control
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space is not printable for Go
      {"\xe2\x80\x8b", R"("\u200b")"},               // zero-width space (format)
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji prints as is
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // tag character (format)
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

// The cases include the character just before and just after each of the three digit ranges.
TEST(HexDigit, ValueOfEachDigitElseMinusOne) {
  struct Case {
    char c;
    int want;
  } cases[] = {
      {'0', 0},
      {'9', 9},
      {'a', 10},
      {'f', 15},
      {'A', 10},
      {'F', 15},
      {'g', -1},
      {'G', -1},
      {'/', -1},
      {':', -1},
      {'@', -1},
      {'`', -1},
      {' ', -1},
      {'\0', -1},
      {'x', -1},
      {'-', -1},
      {static_cast<char>(0xff), -1},
  };
  // The char is printed as an int so a failing unprintable case shows its value.
  for (const auto& c : cases) EXPECT_EQ(HexDigit(c.c), c.want) << static_cast<int>(c.c);
}

// The largest unit leads and, from a minute up, seconds are shown too, as "5m0s" does; below a
// second the value becomes a fraction of the largest unit that fits, so 1100ns is "1.1µs".
TEST(Duration, FormatsLikeGo) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"}, {1ns, "1ns"},      {1100ns, "1.1µs"},  {200ms, "200ms"},  {1600ms, "1.6s"},   {5min, "5m0s"},
      {2s, "2s"},  {3723s, "1h2m3s"}, {-1500ms, "-1.5s"}, {1500us, "1.5ms"}, {90min, "1h30m0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

// "0" needs no unit, units may be chained, a fraction or sign applies to the whole value, and "µs"
// and "us" both mean microseconds.
TEST(Duration, ParsesLikeGo) {
  struct Case {
    const char* in;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"0", 0ns},  {"5s", 5s},   {"200ms", 200ms}, {"1.5h", 90min}, {"2h45m", 165min}, {"-1.5s", -1500ms},
      {"+3s", 3s}, {"1µs", 1us}, {"1us", 1us},     {"10ns", 10ns},  {".5s", 500ms},    {"1m30s", 90s},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(Duration, RejectsWithGoTexts) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"5", R"(time: missing unit in duration "5")"},
      {"5x", R"(time: unknown unit "x" in duration "5x")"},
      {"abc", R"(time: invalid duration "abc")"},
      {".s", R"(time: invalid duration ".s")"},
      {"9999999999999h", R"(time: invalid duration "9999999999999h")"},
  };
  // The last case's value cannot fit in the nanosecond count and is rejected as invalid rather
  // than clamped.
  for (const auto& c : cases) {
    auto got = ParseDuration(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().Text(), c.err);
  }
}

}  // namespace
}  // namespace brinwex::base
