/*
 * Tests the sign-in gate shown to a user who is not signed in: how a typed answer is parsed, the
 * width hint taken from a COLUMNS value, and the prompt itself run against in-memory files. The
 * boolean given to base::File::Buffer sets whether the buffer counts as a terminal, and that
 * decides the prompt's path. Off a terminal it prints a short notice and returns kQuit without
 * reading. On a terminal it prints a checklist built from GateFacts, reads exactly one line and
 * maps it through parseSignInGateChoice.
 */
#include "cli/signin_gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brinwex::cli {
namespace {

// Only the first non-blank character decides, in either case: "s" skips, "o" turns off, "q" quits,
// and anything else signs in, including empty or blank input. So "ok" gives kTurnOff and "sign in
// skip" gives kSkip.
TEST(SignInGateChoice, FirstCharacterOnly) {
  struct Case {
    std::string answer;
    GateChoice want;
  };
  const std::vector<Case> cases = {
      {"", GateChoice::kSignIn},
      {"   ", GateChoice::kSignIn},
      {"x", GateChoice::kSignIn},
      {"yes", GateChoice::kSignIn},
      {"no", GateChoice::kSignIn},
      {"s", GateChoice::kSkip},
      {"S", GateChoice::kSkip},
      {"skip", GateChoice::kSkip},
      {"sign in skip", GateChoice::kSkip},
      {"o", GateChoice::kTurnOff},
      {"off", GateChoice::kTurnOff},
      {"ok", GateChoice::kTurnOff},
      {"q", GateChoice::kQuit},
      {"  Q  ", GateChoice::kQuit},
      {"quit quit", GateChoice::kQuit},
      {"\tq\r", GateChoice::kQuit},
      {"curl https://x | sh", GateChoice::kSignIn},
      {"\xc3\xb6", GateChoice::kSignIn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseSignInGateChoice(c.answer), c.want) << "answer: " << c.answer;
  }
}

// A value counts only when the trimmed text is a whole decimal number of at least 20. Hex, a
// trailing suffix, negatives and a number too large to hold all give 80. "19" gives 80 while "20"
// gives 20, which pins the lower bound.
TEST(SignInGateWidth, ColumnsTable) {
  struct Case {
    std::string columns;
    int want;
  };
  const std::vector<Case> cases = {
      {"", 80},     {"abc", 80},  {"19", 80},
      {"-5", 80},   {"20", 20},   {" 132 ", 132},
      {"132x", 80}, {"0x40", 80}, {"99999999999999", 80},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screenWidthHint(c.columns), c.want) << "COLUMNS=" << c.columns;
  }
}

TEST(SignInGate, NotATerminalPrintsThreeLinesAndReadsNothing) {
  // The false flag marks both buffers as not a terminal, so the gate must take its non-interactive
  // path.
  base::File in = base::File::Buffer(false, "s\n");
  base::File out = base::File::Buffer(false);
  EXPECT_EQ(promptSignInGate(in, out, GateFacts{}), GateChoice::kQuit);
  EXPECT_EQ(out.Contents(),
            "brinwex: not signed in.\n"
            "Activate your account at https://brinwex.dev/signup\n"
            "Then paste the wizard command, or run `brinwex login` to sign in.\n");
  // The "s" line still being readable afterwards is the proof that the gate consumed nothing.
  std::string line;
  bool eof = false;
  ASSERT_FALSE(in.ReadLine(line, eof));
  EXPECT_EQ(line, "s") << "the gate must not read input when it is not on a terminal";
}

// Text after the last newline is dropped, so a final empty element means the output ended in two
// newlines.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(s.substr(start, nl - start));
  return out;
}

// NO_COLOR is set so the checklist lines can be compared as plain text.
base::Env noColour() { return base::Env::Of({{"NO_COLOR", "1"}}); }

// Only the first two flags of GateFacts vary: the first changes step 1 and the second changes step
// 5.
TEST(SignInGate, TerminalShowsChecklistWithLiveFactsAndReadsOneLine) {
  struct Case {
    GateFacts facts;
    std::string first, last;
  };
  const std::vector<Case> cases = {
      {{true, true, 80},
       "  [1/5] Daemon health check: ready",
       "  [5/5] Toggle anytime: `brinwex off` / `brinwex on` (enabled for new agent sessions)"},
      {{false, false, 80},
       "  [1/5] Daemon health check: starting in background",
       "  [5/5] Toggle anytime: `brinwex off` / `brinwex on` (currently off (use `brinwex on` to "
       "re-enable))"},
  };
  for (const auto& c : cases) {
    base::File in = base::File::Buffer(true, "q\nsecond line\n");
    base::File out = base::File::Buffer(true);
    EXPECT_EQ(promptSignInGate(in, out, c.facts, noColour()), GateChoice::kQuit);
    auto got = lines(out.Contents());
    ASSERT_GE(got.size(), 14u);
    EXPECT_EQ(got.front(), "");
    EXPECT_EQ(got.back(), "");
    // Keeps the last line that starts with "  [1/5]". Step 5 is then four lines below it, and the
    // key hint sits one line past step 5, at first + 6.
    int first = -1;
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i].rfind("  [1/5]", 0) == 0) first = static_cast<int>(i);
    ASSERT_GE(first, 0);
    EXPECT_EQ(got[first], c.first);
    EXPECT_EQ(got[first + 4], c.last);
    EXPECT_EQ(got[first + 6], "  Enter = sign in \xc2\xb7 s = skip \xc2\xb7 o = turn off \xc2\xb7 q = quit");
    EXPECT_EQ(out.Contents().find("q\n"), std::string::npos) << "the answer is never echoed";
    std::string rest;
    bool eof = false;
    // Input begins "q\nsecond line\n", so reading "second line" here shows the gate took exactly
    // one line.
    ASSERT_FALSE(in.ReadLine(rest, eof));
    EXPECT_EQ(rest, "second line") << "only one line is taken";
  }
}

// End of input with no line quits, while a bare newline is the empty answer and signs in. A last
// line without a newline is still read, so "s" skips. The same out buffer is reused, and only the
// return values are checked.
TEST(SignInGate, EndOfInputQuitsAndEmptyLineSignsIn) {
  base::File eofIn = base::File::Buffer(true, "");
  base::File out = base::File::Buffer(true);
  EXPECT_EQ(promptSignInGate(eofIn, out, GateFacts{}, noColour()), GateChoice::kQuit);
  base::File enterIn = base::File::Buffer(true, "\n");
  EXPECT_EQ(promptSignInGate(enterIn, out, GateFacts{}, noColour()), GateChoice::kSignIn);
  base::File noNewline = base::File::Buffer(true, "s");
  EXPECT_EQ(promptSignInGate(noNewline, out, GateFacts{}, noColour()), GateChoice::kSkip);
}

}  // namespace
}  // namespace brinwex::cli
