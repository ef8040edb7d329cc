// config.toml crafted to break its readers: inputs toml++ 3.3 does not
// survive, nesting deep enough to exhaust the stack, and nesting that loads
// but would not save again. Each must come out as a corrupt file (or load
// and save), never as a crash.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/config/toml_guard.hpp"
#include "core/errors/envelope.hpp"
#include "support/scratch.hpp"

namespace brinwex::config {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

class HostileConfig : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir("brinwex-hostile");
    ASSERT_NE(dir_, "");
    path_ = dir_ + "/config.toml";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  errors::Result<Snapshot> load(const std::string& text) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    return Load(path_);
  }
  // Loads text and expects the corrupt-file envelope naming what.
  void expectCorrupt(const std::string& name, const std::string& text, const std::string& what) {
    auto s = load(text);
    ASSERT_FALSE(s) << name;
    auto env = errors::AsEnvelope(s.error());
    ASSERT_TRUE(env) << name << ": " << s.error().Text();
    EXPECT_EQ(env->Code, "ErrConfigCorrupt") << name;
    EXPECT_THAT(env->Message, ::testing::StartsWith("parse \"" + path_ + "\": toml: line ")) << name;
    EXPECT_THAT(env->Message, HasSubstr(what)) << name;
  }

  std::string dir_, path_;
};

const std::string kHead = "schema_version = 1\n";
const std::string kOverrides = "[agents.claude-code.engine_overrides.x]\n";

std::string repeat(const std::string& part, size_t n, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < n; i++) {
    if (i) out += sep;
    out += part;
  }
  return out;
}

// [[...x.k]], [[...x.k.k]] ... one header per level, each an array of tables.
std::string nestedArraysOfTables(int n) {
  std::string out;
  for (int i = 1; i <= n; i++) {
    out += "[[agents.claude-code.engine_overrides.x." + repeat("k", static_cast<size_t>(i), ".") + "]]\nv = 1\n";
  }
  return out;
}

// toml++ 3.3 reaches __builtin_unreachable on some non-ASCII characters
// where it expects white space, and asserts on a NUL inside a table header.
TEST_F(HostileConfig, InputsTheParserDoesNotSurviveAreCorrupt) {
  struct Case {
    std::string name, text, what;
  };
  std::vector<Case> cases = {
      {"U+FEFE at the start", "\xEF\xBB\xBE" + kHead, "outside a string or comment"},
      {"U+FEFE alone", "\xEF\xBB\xBE", "outside a string or comment"},
      {"U+03A5 before the equals sign", "schema_version\xCE\xA5= 1\n", "outside a string or comment"},
      {"U+03A5 after a value", kHead + "[ui]\nlast_active_tab = \"x\" \xCE\xA5\n", "outside a string or comment"},
      {"U+3001 after a number", "schema_version = 1\xE3\x80\x81\n", "outside a string or comment"},
      {"U+03A5 inside a header", kHead + "[ui\xCE\xA5]\n", "outside a string or comment"},
      // A quote glued to a broken value opens no string for toml++, which
      // reads on through the bytes after it (found by fuzz.config_toml).
      {"U+03CF after a quote inside a value", "schema_version = 0rchema_ver'''sion[ZZ--\xCF\x8F--w= {}\n",
       "outside a string or comment"},
      {"U+00A0 between array items", kHead + "[ui]\nx = [1,\xC2\xA0 2]\n", "outside a string or comment"},
      {"NUL alone in a table header", kHead + "[\0]\n"s, "control character U+0000"},
      {"NUL inside a table header", kHead + "[ag\0ents]\n"s, "control character U+0000"},
      {"NUL inside a string", kHead + "[ui]\nlast_active_tab = \"a\0b\"\n"s, "control character U+0000"},
      {"NUL inside a comment", kHead + "# a\0b\n"s, "control character U+0000"},
      {"escape character in a key", kHead + "[ui]\nx\x1b = 1\n", "control character U+001B"},
      {"table header cut by a line end", kHead + "[\n", "expected bare key starting character"},
      {"array header cut by CR LF", kHead + "[[\r\n", "expected bare key starting character"},
      {"table header of an equals sign", kHead + "[ =]\n", "expected bare key starting character"},
      {"table header starting with a dot", kHead + "[.a]\n", "expected bare key starting character"},
      {"closing brace where an array expects a value", kHead + "x = [1,\n}\n", "unexpected '}'"},
      {"U+00E9 after a backslash in a multi-line string",
       kHead + "x = \"\"\"\\\n  \xC3\xA9"
               "clair\"\"\"\n",
       "after a backslash"},
      {"U+00E9 right after a number", kHead + "x = 1.5\xC3\xA9\n", "outside a string or comment"},
      {"quote inside a date", kHead + "x = 1979-05-27\"\xC3\xA9\"\n", "outside a string or comment"},
      {"quote inside a number", kHead + "x = 1'''\xC3\xA9\n", "outside a string or comment"},
      {"brace inside a number", kHead + "x = 1e5{'''\xEF\xBB\xBE\n", "outside a string or comment"},
  };
  for (const auto& c : cases) expectCorrupt(c.name, c.text, c.what);
}

// Non-ASCII text and control-looking escapes where TOML allows them load as
// before: the guard sees strings and comments whole.
TEST_F(HostileConfig, TextInStringsAndCommentsStillLoads) {
  std::string text = "\xEF\xBB\xBF# caf\xC3\xA9 \xCE\xA5 \xE3\x80\x81 [[[[ {{{{ \"\n" + kHead +
                     "[ui]\n"
                     "last_active_tab = \"\xCE\xA5 [[[[ {{{{ # \\\" ]\"  # \xEF\xBB\xBE\n"
                     "last_stats_window = '''\n[[[[ \xE3\x80\x81\n\\'''\n" +
                     "[\"agents\" . 'claude-code'.engine_overrides.\"\xC3\xA9ngine\"]\n"
                     "list = [ # \xCE\xA5\n  \"\"\"a\n]]]\"\"\"\"\", 'b',\n  { k.l = \"\\u0000\" },\n]\n"
                     "\t\r\n";
  auto s = load(text);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->UI.LastActiveTab, "\xCE\xA5 [[[[ {{{{ # \" ]");
  EXPECT_EQ(s->UI.LastStatsWindow, "[[[[ \xE3\x80\x81\n\\");
  const auto& setting = s->Agents.at("claude-code").EngineOverrides.at("\xC3\xA9ngine").at("list");
  EXPECT_EQ(setting.Text, "[\"a\\n]]]\\\"\\\"\", \"b\", { k = { l = \"\\u0000\" } }]");
}

// Nesting past the limit through any means is a corrupt file: with tens of
// thousands of dotted key parts toml++ and the override walk ran out of
// stack.
TEST_F(HostileConfig, DeepNestingIsCorrupt) {
  struct Case {
    std::string name, text;
  };
  std::vector<Case> cases = {
      {"override with 20,000 dotted key parts", kHead + kOverrides + repeat("a", 20000, ".") + " = 1\n"},
      {"override with 30,000 dotted key parts", kHead + kOverrides + repeat("a", 30000, ".") + " = 1\n"},
      {"table header with 30,000 parts", kHead + "[" + repeat("a", 30000, ".") + "]\n"},
      {"array of tables with 30,000 parts", kHead + "[[" + repeat("'a'", 30000, " . ") + "]]\n"},
      {"inline tables 30,000 deep",
       kHead + "x = " + repeat("{ a = ", 30000, "") + "1" + std::string(30000, '}') + "\n"},
      {"arrays 30,000 deep", kHead + "x = " + std::string(30000, '[') + std::string(30000, ']') + "\n"},
      {"dotted keys inside inline tables",
       kHead + "x = " + repeat("{ " + repeat("\"k\"", 20, ".") + " = ", 10, "") + "1" + std::string(10, '}') + "\n"},
      {"header plus key just past the limit",
       kHead + "[" + repeat("a", 60, ".") + "]\n" + repeat("b", kMaxTomlDepth - 59, ".") + " = 1\n"},
  };
  for (const auto& c : cases) expectCorrupt(c.name, c.text, "nested deeper than");
}

// What loads must save again: toml++ caps nested values (arrays, inline
// tables) at 256 but not nesting made of dotted keys or table headers, and
// the writer puts an override back as one inline value.
TEST_F(HostileConfig, EveryOverrideThatLoadsSavesAndLoadsAgain) {
  auto forms = [](int n) -> std::vector<std::pair<std::string, std::string>> {
    std::string setting = n > 0 ? repeat("k", static_cast<size_t>(n), ".") : "k";
    return {
        {"dotted key", kOverrides + setting + " = 1\n"},
        {"table header", "[agents.claude-code.engine_overrides.x." + setting + "]\nv = 1\n"},
        {"arrays of tables", nestedArraysOfTables(n)},
        {"arrays of tables in one header", "[[agents.claude-code.engine_overrides.x." + setting + "]]\nv = 1\n"},
        {"inline arrays", kOverrides + "k = " + std::string(static_cast<size_t>(n), '[') + "1" +
                              std::string(static_cast<size_t>(n), ']') + "\n"},
        {"inline tables", kOverrides + "k = " + repeat("{ a = ", static_cast<size_t>(n), "") + "1" +
                              std::string(static_cast<size_t>(n), '}') + "\n"},
    };
  };
  int loaded = 0, refused = 0;
  for (int n : {1, 2, 30, 58, 59, 60, 61, 62, 64, 100, 128, 200, 255, 256, 257, 300}) {
    for (const auto& [form, body] : forms(n)) {
      std::string name = form + " " + std::to_string(n) + " deep";
      auto s = load(kHead + body);
      if (!s) {
        auto env = errors::AsEnvelope(s.error());
        ASSERT_TRUE(env) << name << ": " << s.error().Text();
        EXPECT_EQ(env->Code, "ErrConfigCorrupt") << name;
        refused++;
        continue;
      }
      loaded++;
      EXPECT_LE(n, kMaxTomlDepth) << name << " loaded";
      ASSERT_FALSE(Save(path_, *s)) << name;
      auto again = Load(path_);
      ASSERT_TRUE(again) << name << ": " << again.error().Text();
      again->LoadedFrom = s->LoadedFrom;
      EXPECT_EQ(*again, *s) << name;
    }
  }
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(HostileConfig, NestingUpToTheLimitLoads) {
  int keys = kMaxTomlDepth - 4;  // under [agents.claude-code.engine_overrides.x]
  auto s = load(kHead + kOverrides + repeat("k", static_cast<size_t>(keys), ".") + " = 1\n");
  ASSERT_TRUE(s) << s.error().Text();
  s = load(kHead + kOverrides + repeat("k", static_cast<size_t>(keys + 1), ".") + " = 1\n");
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Text(), HasSubstr("nested deeper than 64 levels"));
}

// Texts built from pieces of TOML syntax and of the inputs above: loading
// never crashes, and whatever loads saves and loads back the same.
TEST_F(HostileConfig, RandomPiecesLoadOrAreCorruptAndWhatLoadsSaves) {
  const std::vector<std::string> pieces = {
      // clang-format off
      "[agents.a.engine_overrides.x]\n", "[[agents.a.engine_overrides.x.t]]\n", "k", "k.", ".", " = ", "=", "1",
      "\"s\"", "'l'", "\"\"\"", "'''", "[", "]", "{", "}", ", ", "\n", "# c\n", "\\", "\"", "\xCE\xA5",
      "\xEF\xBB\xBE", std::string(1, '\0'), "\r\n", "\t", "true", "1979-05-27", "[[", "]]", " ", "\r", "+",
      "nan", "0x1f", "1e5", "-1.5", ":", "07:32:00", "Z", "\\u00e9", "\xC3\xA9",
      // clang-format on
  };
  std::mt19937 rng(16);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> len(1, 40);
  int loaded = 0;
  for (int i = 0; i < 3000; i++) {
    std::string text = "schema_version = 1\n";
    for (int n = len(rng); n > 0; n--) text += pieces[pick(rng)];
    auto s = load(text);
    if (!s) {
      auto env = errors::AsEnvelope(s.error());
      ASSERT_TRUE(env) << text << "\n" << s.error().Text();
      ASSERT_EQ(env->Code, "ErrConfigCorrupt") << text;
      continue;
    }
    loaded++;
    ASSERT_FALSE(Save(path_, *s)) << text;
    auto again = Load(path_);
    ASSERT_TRUE(again) << text << "\n" << again.error().Text();
    again->LoadedFrom = s->LoadedFrom;
    ASSERT_EQ(*again, *s) << text;
  }
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace brinwex::config
