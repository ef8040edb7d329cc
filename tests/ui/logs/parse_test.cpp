/*
 * Checks how parseLine turns one raw log line into an Entry. A line that is exactly one JSON
 * object with members of the expected types fills the entry. Any other line is split on spaces
 * into time, level and message. An absent, zero, null or unparsable time becomes the supplied now.
 * The tests also pin levelFromToken's word table, show that a failed decode keeps none of its
 * partial values, and check the one-argument form against the real clock.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/logs/entry.hpp"

namespace brinwex::logs {
namespace {

// A string that fails to parse records a test failure and yields a default Time, so the case still
// runs and then fails on comparison.
types::Time At(const char* rfc3339) {
  auto t = types::Time::Parse(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t ? *t : types::Time();
}

// Passed as parseLine's second argument, this fixed now makes every fallback timestamp exactly
// comparable instead of depending on the clock.
const types::Time kNow = types::Time::Unix(1800000000, 123000000);

TEST(ParseLine, JSONAndTextLines) {
  struct Case {
    const char* name;
    std::string line;
    Entry want;
  };
  // Only four members are set and the rest keep their defaults, so a case that wrongly fills, say,
  // LatencyMS fails the equality.
  auto entry = [](types::Time ts, std::string level, std::string msg, std::string source) {
    Entry e;
    e.Timestamp = ts;
    e.Level = std::move(level);
    e.Message = std::move(msg);
    e.Source = std::move(source);
    return e;
  };
  // The matching line also carries an extra array member that Entry has no field for; equality
  // with full shows it is ignored.
  Entry full = entry(At("2026-03-01T10:00:00Z"), "WARN", "slow upstream", "engine:compressor");
  full.SessionID = "s-1";
  full.Tool = "grep";
  full.LatencyMS = 250;
  full.TokensUsed = 1500000;
  full.CostUSD = 0.4;
  const Case cases[] = {
      {"blank line", "", entry(kNow, "INFO", "", "brinwexd")},
      {"white space only", " \t \r", entry(kNow, "INFO", "", "brinwexd")},
      {"every member",
       R"({"ts":"2026-03-01T10:00:00Z","level":"WARN","message":"slow upstream","source":"engine:compressor",)"
       R"("session_id":"s-1","tool":"grep","latency_ms":250,"tokens_used":1500000,"cost_usd":0.4,"extra":[1,{"a":2}]})",
       full},
      {"missing members get defaults", R"({"message":"hi"})", entry(kNow, "INFO", "hi", "brinwexd")},
      {"zero ts becomes now", R"({"ts":"0001-01-01T00:00:00Z","message":"z"})", entry(kNow, "INFO", "z", "brinwexd")},
      {"null ts becomes now", R"({"ts":null,"level":"ERROR"})", entry(kNow, "ERROR", "", "brinwexd")},
      {"odd level kept as written", R"({"level":"warn","message":"m"})", entry(kNow, "warn", "m", "brinwexd")},
      {"unknown level kept", R"({"level":"TRACE","message":"m"})", entry(kNow, "TRACE", "m", "brinwexd")},
      {"offset kept", R"({"ts":"2026-03-01T10:00:00.5+05:30","message":"m"})",
       entry(At("2026-03-01T10:00:00.5+05:30"), "INFO", "m", "brinwexd")},
      {"surrounding white space", "  {\"message\":\"m\"}  ", entry(kNow, "INFO", "m", "brinwexd")},
      {"escaped control characters decoded", R"({"message":"a\u001b[31mb\nc"})",
       entry(kNow, "INFO", "a\x1b[31mb\nc", "brinwexd")},
      {"bad JSON is a text line", R"({"message":)", entry(kNow, "INFO", R"({"message":)", "brinwexd")},
      {"wrong member type is a text line", R"({"message": 5})", entry(kNow, "INFO", R"({"message": 5})", "brinwexd")},
      {"ts not RFC 3339 is a text line", R"({"ts":"yesterday","message":"x y"})",
       entry(kNow, "INFO", R"({"ts":"yesterday","message":"x y"})", "brinwexd")},
      {"JSON that fails splits like text", R"({"ts": 5, "message":"m"})",
       entry(kNow, "INFO", R"("message":"m"})", "brinwexd")},
      {"trailing garbage is a text line", R"({"message":"m"} x)",
       entry(kNow, "INFO", R"({"message":"m"} x)", "brinwexd")},
      {"three-part text line", "2026-03-01T09:30:00Z [ERR] disk full",
       entry(At("2026-03-01T09:30:00Z"), "ERROR", "disk full", "brinwexd")},
      {"fractional seconds and offset", "2026-03-01T09:30:00.123456789-07:00 warning a  b ",
       entry(At("2026-03-01T09:30:00.123456789-07:00"), "WARN", "a  b ", "brinwexd")},
      {"time that does not parse is now", "soon OK done", entry(kNow, "SUCCESS", "done", "brinwexd")},
      {"two words", "hello world", entry(kNow, "INFO", "hello world", "brinwexd")},
      {"leading space splits empty parts", " x y", entry(kNow, "INFO", "y", "brinwexd")},
      {"control characters kept for the sanitiser",
       "t \x1b[2J \x07"
       "bell",
       entry(kNow, "INFO",
             "\x07"
             "bell",
             "brinwexd")},
  };
  // In "JSON that fails splits like text", {"ts": 5, "message":"m"} splits into time {"ts":
  // (unparsable, so now), level 5, (unknown, so INFO) and message "message":"m"}. Only the first
  // two spaces split, so " x y" gives an empty time, level x and message y, and "a  b " keeps its
  // inner and trailing spaces.
  for (const auto& c : cases) {
    const Entry got = parseLine(c.line, kNow);
    EXPECT_EQ(got, c.want) << c.name << "\n got: " << got.Timestamp.Format() << " " << got.Level << " [" << got.Message
                           << "] " << got.Source;
  }
}

// latency_ms holds 1.5 where a whole number is expected. ERROR comes earlier in the object, yet
// the result has level INFO, the raw line as message and zero latency.
TEST(ParseLine, WrongMemberTypeFallsBackWhole) {
  // A JSON line that fails keeps nothing of the partial decode.
  const Entry e = parseLine(R"({"level":"ERROR","latency_ms":1.5})", kNow);
  EXPECT_EQ(e.Level, "INFO");
  EXPECT_EQ(e.Message, R"({"level":"ERROR","latency_ms":1.5})");
  EXPECT_EQ(e.LatencyMS, 0);
}

// Not-Before and not-After both accept equal times, so a clock that has not advanced between the
// reads still passes.
TEST(ParseLine, NowIsTheClock) {
  const types::Time before = types::Time::Now();
  const Entry e = parseLine("just text");
  EXPECT_FALSE(e.Timestamp.Before(before));
  EXPECT_FALSE(e.Timestamp.After(types::Time::Now()));
}

// Matching ignores case and strips brackets from either end, in any number and order, as
// [[warning]] and ]warn[ show. ERR and Err map to ERROR and ok to SUCCESS, while unrecognised
// words, empty, [] or a token with an inner space fall back to INFO.
TEST(LevelFromToken, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"DEBUG", "DEBUG"}, {"debug", "DEBUG"}, {"[ERR]", "ERROR"},      {"error", "ERROR"},
      {"Err", "ERROR"},   {"WARN", "WARN"},   {"[[warning]]", "WARN"}, {"SUCCESS", "SUCCESS"},
      {"ok", "SUCCESS"},  {"INFO", "INFO"},   {"trace", "INFO"},       {"", "INFO"},
      {"[]", "INFO"},     {"E RR", "INFO"},   {"]warn[", "WARN"},
  };
  for (const auto& [token, want] : cases) EXPECT_EQ(levelFromToken(token), want) << token;
}

}  // namespace
}  // namespace brinwex::logs
