/*
 * Tests how claim responses are shown to the user and that Claim rejects blank inputs before
 * sending anything.
 */
#include "cli/cliactivation/claim.hpp"

#include <gtest/gtest.h>

namespace brinwex::cliactivation {
namespace {

TEST(ShownBody, SanitisesMasksAndCuts) {
  // The escape and bell bytes become visible symbols, and the token is replaced by [REDACTED].
  EXPECT_EQ(shownBody("\x1b[2Jgone tok-1 \x07", "tok-1"), "␛[2Jgone [REDACTED] ␇");
  std::string longBody(2000, 'a');
  std::string shown = shownBody(longBody, "zzz");
  EXPECT_EQ(shown, std::string(kMaxShownBody, 'a') + "…");
  // A cut never splits a UTF-8 sequence.
  std::string accents = std::string(kMaxShownBody - 1, 'a') + "é";
  // The limit falls inside the two-byte é, so the cut happens before it: kMaxShownBody - 1
  // letters, then "…".
  EXPECT_EQ(shownBody(accents + "tail", ""), std::string(kMaxShownBody - 1, 'a') + "…");
}

TEST(Claim, EmptyTokenOrVersionFailsBeforeAnyRequest) {
  auto ctx = base::Context::Background();
  // Whitespace-only values count as empty, so the token is checked first and then the version.
  EXPECT_EQ(Claim(ctx, "   ", "1.0").error().Text(), "activation token is empty");
  EXPECT_EQ(Claim(ctx, "tok", " ").error().Text(), "client version is empty");
}

}  // namespace
}  // namespace brinwex::cliactivation
