/*
 * Tests the managed block that the harness writes into shell start-up files. BuildBlock renders it
 * from a flavour name, a proxy port and an ordered list of tool kinds, and envPairs supplies the
 * variables it exports. posixEscapeDQ and indentLines format text. findBlocks finds existing
 * blocks between begin and end fence lines and returns offset spans. BuildBlock's result has no
 * final newline, so one is added before comparing with the golden files under testdata.
 */
#include "cli/harness/block.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace brinwex::harness {
namespace {

std::string golden(const std::string& name) {
  return testing::readFile(std::string(BRINWEX_SOURCE_DIR) + "/tests/cli/harness/testdata/" + name);
}

// Counts newlines plus one, so text of N lines without a final newline gives N.
size_t lineCount(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1; }

// Each rendered flavour is pinned whole by a golden file. The third case also lists its kinds in
// the opposite order.
TEST(BuildBlock, GoldenPerFlavour) {
  EXPECT_EQ(BuildBlock("zsh", 7878, {"claude-code", "codex"}) + "\n", golden("posix_claude_codex.golden"));
  EXPECT_EQ(BuildBlock("fish", 9000, {"claude-code", "codex"}) + "\n", golden("fish_claude_codex.golden"));
  EXPECT_EQ(BuildBlock("powershell", 0, {"codex", "claude-code"}) + "\n", golden("powershell_codex_claude.golden"));
}

// Every name other than fish and the PowerShell names renders the POSIX form, empty and "sh"
// included, and "powershell-legacy" renders the same as "powershell".
TEST(BuildBlock, FlavourNames) {
  std::string posix = BuildBlock("zsh", 7878, {"claude-code", "codex"});
  for (const char* f : {"bash", "profile", "bash-profile", "", "sh"}) {
    EXPECT_EQ(BuildBlock(f, 7878, {"claude-code", "codex"}), posix) << f;
  }
  EXPECT_EQ(BuildBlock("powershell-legacy", 0, {"codex", "claude-code"}) + "\n",
            golden("powershell_codex_claude.golden"));
  // The POSIX block with both wrapped kinds is 31 lines long.
  EXPECT_EQ(lineCount(posix), 31u);
}

TEST(BuildBlock, KindsInOrderCursorAddsNothing) {
  std::string codexFirst = BuildBlock("zsh", 7878, {"codex", "claude-code"});
  // Kinds render in the order given, not in a fixed order.
  EXPECT_LT(codexFirst.find("wrapper for Codex CLI"), codexFirst.find("wrapper for Claude Code"));
  // "cursor" contributes no lines: the block with it equals the block with no kinds.
  EXPECT_EQ(BuildBlock("zsh", 7878, {"cursor"}), BuildBlock("zsh", 7878, {}));
  std::string bare = BuildBlock("zsh", 7878, {});
  EXPECT_EQ(lineCount(bare), 11u);
  // 41 characters is the 3 of "fi\n" plus the 38 of the end fence, so the bare block ends on the
  // fence with nothing after it.
  EXPECT_EQ(bare.substr(bare.size() - 41), "fi\n# <<< @brinwexai/brinwex end (managed)");
  EXPECT_NE(bare.back(), '\n');
}

// A port of zero or below falls back to 7878. The five pairs always come in this order, and only
// the two OPENAI_ values carry the "/v1" suffix.
TEST(EnvPairs, DefaultPortAndSuffixes) {
  for (int64_t port : {0, -5}) {
    for (const auto& [name, value] : envPairs(port)) {
      EXPECT_EQ(value.rfind("http://127.0.0.1:7878", 0), 0u) << name;
    }
  }
  auto pairs = envPairs(9000);
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"ANTHROPIC_API_URL", "http://127.0.0.1:9000"}));
  EXPECT_EQ(pairs[1].first, "ANTHROPIC_BASE_URL");
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"OPENAI_BASE_URL", "http://127.0.0.1:9000/v1"}));
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"OPENAI_API_BASE", "http://127.0.0.1:9000/v1"}));
  EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"BRINWEX_PROXY_URL", "http://127.0.0.1:9000"}));
  // No range check: a large port is written unchanged.
  EXPECT_EQ(envPairs(70000)[0].second, "http://127.0.0.1:70000");
}

// Backslash, double quote, dollar and backtick each get one backslash, in a single left-to-right
// pass. An added backslash is never escaped again, so "\$" becomes "\\\$" and not six backslashes.
TEST(PosixEscapeDQ, OnePassLeftToRight) {
  EXPECT_EQ(posixEscapeDQ(R"(a\b"c$d`e)"), R"(a\\b\"c\$d\`e)");
  EXPECT_EQ(posixEscapeDQ(R"(\$)"), R"(\\\$)");
  EXPECT_EQ(posixEscapeDQ("plain"), "plain");
}

// Only non-empty lines get the prefix, and a final newline adds no prefixed empty line after it.
TEST(IndentLines, SkipsEmptyLines) {
  EXPECT_EQ(indentLines("a\n\nb", "  "), "  a\n\n  b");
  EXPECT_EQ(indentLines("", "  "), "");
  EXPECT_EQ(indentLines("a\n", "  "), "  a\n");
}

// A fence counts only as a whole line: trailing spaces, tabs and CR are allowed, but leading
// blanks or other text are not. An end fence pairs with the nearest begin fence before it, so an
// earlier orphan begin stays user text. Each flavour sees only its own fence form, the PowerShell
// one ending in " >>>" or " <<<". A span includes the end fence's line ending when there is one.
TEST(FindBlocks, WholeLineNearestBeginFence) {
  const std::string B = "# >>> @brinwexai/brinwex begin (managed)";
  const std::string E = "# <<< @brinwexai/brinwex end (managed)";
  const std::string PB = B + " >>>";
  const std::string PE = E + " <<<";
  struct Case {
    const char* name;
    std::string text;
    Flavour flavour;
    std::vector<std::string> blocks;  // the text of each span
  };
  std::vector<Case> cases = {
      {"one block", "a\n" + B + "\nx\n" + E + "\nb\n", Flavour::Posix, {B + "\nx\n" + E + "\n"}},
      {"block at end without newline", B + "\n" + E, Flavour::Posix, {B + "\n" + E}},
      {"orphan begin then block", B + "\nuser\n" + B + "\nx\n" + E + "\n", Flavour::Posix, {B + "\nx\n" + E + "\n"}},
      {"begin without end", "a\n" + B + "\nuser\n", Flavour::Posix, {}},
      {"end before begin", E + "\n" + B + "\n", Flavour::Posix, {}},
      {"fence inside a longer line", "echo " + B + "\nx\n" + E + "\n", Flavour::Posix, {}},
      {"indented fence", "  " + B + "\nx\n" + E + "\n", Flavour::Posix, {}},
      {"powershell block is not posix", PB + "\nx\n" + PE + "\n", Flavour::Posix, {}},
      {"posix block is not powershell", B + "\nx\n" + E + "\n", Flavour::PowerShell, {}},
      {"powershell block then posix block",
       PB + "\nps\n" + PE + "\nuser\n" + B + "\nx\n" + E + "\n",
       Flavour::Posix,
       {B + "\nx\n" + E + "\n"}},
      {"powershell found", "u\n" + PB + "\nps\n" + PE + "\n", Flavour::PowerShell, {PB + "\nps\n" + PE + "\n"}},
      {"two blocks",
       B + "\n1\n" + E + "\nmid\n" + B + "\n2\n" + E + "\n",
       Flavour::Posix,
       {B + "\n1\n" + E + "\n", B + "\n2\n" + E + "\n"}},
      {"trailing blanks on fences", B + " \t\nx\n" + E + "\t \n", Flavour::Posix, {B + " \t\nx\n" + E + "\t \n"}},
      {"CRLF lines", "a\r\n" + B + "\r\nx\r\n" + E + "\r\nb\r\n", Flavour::Posix, {B + "\r\nx\r\n" + E + "\r\n"}},
      {"CR at the very end", B + "\n" + E + "\r", Flavour::Posix, {B + "\n" + E + "\r"}},
      {"powershell fences with blanks",
       PB + "  \r\nps\n" + PE + " \r\n",
       Flavour::PowerShell,
       {PB + "  \r\nps\n" + PE + " \r\n"}},
      {"other trailing text is not a fence", B + " x\nx\n" + E + "\n", Flavour::Posix, {}},
      {"leading blank is still not a fence", " " + B + "\r\nx\n" + E + "\n", Flavour::Posix, {}},
  };
  for (const auto& c : cases) {
    auto spans = findBlocks(c.text, c.flavour);
    std::vector<std::string> got;
    // A span's end is exclusive, so its text is substr(start, end - start).
    for (const auto& s : spans) got.push_back(c.text.substr(s.start, s.end - s.start));
    EXPECT_EQ(got, c.blocks) << c.name;
  }
}

}  // namespace
}  // namespace brinwex::harness
