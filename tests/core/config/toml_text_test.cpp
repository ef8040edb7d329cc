/*
 * Checks how TOML keys are written: which bytes may stand in a bare key, when a key has to be
 * quoted instead, and that each written key line passes both the reader's guard and its parse
 * check, which return a false result on success.
 */
#include "core/config/toml_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/config/toml_guard.hpp"

namespace brinwex::config {
namespace {

TEST(TomlBareKey, LettersDigitsUnderscoreAndDashOnly) {
  // All 256 byte values are tried, so every byte from 0x80 up, as in UTF-8 text, has to be
  // refused.
  for (int c = 0; c < 256; ++c) {
    const bool want =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    EXPECT_EQ(tomlBareKeyChar(static_cast<unsigned char>(c)), want) << c;
  }
}

TEST(TomlKey, BareWhenEveryByteMayBeBareElseQuoted) {
  struct Case {
    std::string key, want;
  } cases[] = {
      {"claude-code", "claude-code"},
      {"agent_1", "agent_1"},
      {"A-Z_09", "A-Z_09"},
      {"", "\"\""},
      {"a.b", "\"a.b\""},
      {"has space", "\"has space\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"q\"uote", "\"q\\\"uote\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tomlKey(c.key), c.want) << c.key;
    // What the writer writes, the reader's guard and the parser take.
    const std::string doc = tomlKey(c.key) + " = 1\n";
    EXPECT_FALSE(tomlGuard(doc)) << c.key;
    EXPECT_FALSE(tomlParseCheck(doc)) << c.key;
  }
}

}  // namespace
}  // namespace brinwex::config
