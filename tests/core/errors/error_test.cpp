/*
 * Pins down the error model: an empty Error is false with empty text, and wrapping it stays empty.
 * Wrap joins context and cause with ": ", and Is still finds the cause's sentinel at any depth.
 * Sentinels match by identity, not by text. Envelopes join code and message, and AsEnvelope finds
 * them through wraps. Result holds either a value or an error.
 */
#include "core/errors/error.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/errors/envelope.hpp"

namespace brinwex::errors {
namespace {

// Sentinels are constinit, so they are constant-initialized before any dynamic initialization, and
// Is compares their identity, not their text.
constinit const Sentinel kSentinel{"daemon unreachable"};
constinit const Sentinel kRaced{"raced"};

TEST(Error, NoErrorIsFalseAndEmpty) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_EQ(e.Text(), "");
  EXPECT_FALSE(Error::Wrap("config: write temp", Error()));
}

TEST(Error, WrapJoinsTextsAndKeepsIdentityAtAnyDepth) {
  Error once = Error::Wrap("org: list", kSentinel);
  Error twice = Error::Wrapping("outer: " + once.Text(), once);
  EXPECT_EQ(once.Text(), "org: list: daemon unreachable");
  EXPECT_TRUE(Is(twice, kSentinel));
  EXPECT_TRUE(Is(once, kSentinel));
  // Same text, other identity: not the sentinel.
  EXPECT_FALSE(Is(Error::New("daemon unreachable"), kSentinel));
}

// Eight threads copy the same sentinel at the same moment, and every copy has to end up with one
// identity, so a first use under a race must still settle on a single identity.
TEST(Sentinel, OneIdentityEvenWhenThreadsMeetItFirstTogether) {
  std::vector<Error> seen(8);
  std::vector<std::thread> threads;
  for (auto& e : seen) threads.emplace_back([&e] { e = kRaced; });
  for (auto& t : threads) t.join();
  for (const auto& e : seen) {
    EXPECT_TRUE(e.SameAs(seen[0]));
    EXPECT_TRUE(Is(Error::Wrap("step", e), kRaced));
  }
  EXPECT_EQ(seen[0].Text(), "raced");
  EXPECT_EQ(kRaced.Text(), "raced");
  EXPECT_FALSE(Is(seen[0], kSentinel));
}

TEST(Error, EnvelopeFoundThroughWraps) {
  Error env = NewError(ErrDaemonUnreachable, "client closed");
  Error wrapped = Error::Wrap("ipc: call", env);
  auto found = AsEnvelope(wrapped);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Code, "ErrDaemonUnreachable");
  EXPECT_TRUE(found->Retryable);
  EXPECT_EQ(wrapped.Text(), "ipc: call: ErrDaemonUnreachable: client closed");
  EXPECT_FALSE(AsEnvelope(Error::New("plain")));
}

TEST(Result, HoldsValueOrError) {
  Result<int> ok = 5;
  Result<int> bad = Error::New("boom");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 5);
  EXPECT_FALSE(ok.error());
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "boom");
}

TEST(Envelope, TextFormsAndRetryableRule) {
  EXPECT_EQ(New(ErrDaemonUnreachable, "client closed").Text(), "ErrDaemonUnreachable: client closed");
  // An empty message still keeps the ": " separator after the code.
  EXPECT_EQ(New(ErrDaemonUnreachable, "").Text(), "ErrDaemonUnreachable: ");

  // Wrapping no error leaves the message empty, and the retryable flag follows the code: false for
  // ErrConfigCorrupt, true for ErrAuthExpired.
  ErrorEnvelope none = Wrap(ErrConfigCorrupt, Error());
  EXPECT_EQ(none.Message, "");
  EXPECT_FALSE(none.Retryable);
  ErrorEnvelope wrapped = Wrap(ErrAuthExpired, Error::New("auth: parse"));
  EXPECT_EQ(wrapped.Message, "auth: parse");
  EXPECT_TRUE(wrapped.Retryable);
}

// Matching is exact: a change of case or a trailing space makes a known code unknown, and unknown
// or empty codes are never retryable.
TEST(Envelope, RetryableForIsExact) {
  struct Case {
    const char* code;
    bool retryable;
  } cases[] = {
      {"ErrAuthExpired", true},
      {"ErrRateLimited", true},
      {"ErrDaemonUnreachable", true},
      {"ErrEngineCatalogueStale", true},
      {"ErrUpstreamUnavailable", true},
      {"ErrAuthMissing", false},
      {"ErrConfigCorrupt", false},
      {"ErrInvalidArgument", false},
      {"ErrVersionMismatch", false},
      {"ErrLoopbackFailed", false},
      {"errauthexpired", false},
      {"ErrAuthExpired ", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RetryableFor(c.code), c.retryable) << c.code;
}

}  // namespace
}  // namespace brinwex::errors
