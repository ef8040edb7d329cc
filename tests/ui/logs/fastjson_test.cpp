#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ui/logs/fastjson.hpp"

namespace brinwex::logs::internal {
namespace {

// The fast path may decline anything, but what it decodes must be exactly
// what the full codec decodes.
void ExpectAgrees(const std::string& line) {
  Entry fast;
  const bool took = decodeEntryFast(line, fast);
  Entry full;
  const bool decodes = !types::DecodeInto(line, full);
  if (took) {
    EXPECT_TRUE(decodes) << "fast path accepted what the codec refuses: " << line;
    EXPECT_EQ(fast, full) << line;
  }
}

const char* kTypical =
    R"({"ts":"2026-03-01T10:00:00.123+01:00","level":"INFO","message":"request forwarded","source":"engine:compressor",)"
    R"("session_id":"s-1","tool":"Read","latency_ms":183,"tokens_used":15234,"cost_usd":0.0421,"extra":true})";

TEST(DecodeEntryFast, TakesTheCommonShapes) {
  const std::vector<std::string> lines = {
      kTypical,
      R"({})",
      R"( { "message" : "m" , "level" : null } )",
      R"({"ts":null,"latency_ms":-0,"cost_usd":1e-3,"flag":false,"n":-12.5E+2})",
      R"({"message":"first","message":"second"})",
  };
  for (const auto& l : lines) {
    Entry e;
    const bool hasFloat = l.find("cost_usd") != std::string::npos;
    if (kFastPathReadsFloats || !hasFloat) {
      EXPECT_TRUE(decodeEntryFast(l, e)) << l;
    }
    ExpectAgrees(l);
  }
}

TEST(DecodeEntryFast, DeclinesWhatItCannotBeSureOf) {
  const std::vector<std::string> lines = {
      R"({"message":"a\"b"})",                   // escapes
      R"({"message":"caf\u00e9"})",              // escapes
      "{\"message\":\"caf\xc3\xa9\"}",           // non-ASCII
      "{\"message\":\"a\tb\"}",                  // control character (invalid JSON)
      R"({"extra":{"a":1}})",                    // nesting
      R"({"extra":[1]})",                        // nesting
      R"({"latency_ms":1.5})",                   // wrong type
      R"({"latency_ms":1e3})",                   // wrong type
      R"({"latency_ms":99999999999999999999})",  // out of range
      R"({"message":5})",                        // wrong type
      R"({"ts":"yesterday"})",                   // bad time
      R"({"ts":5})",                             // wrong type
      R"({"cost_usd":"1"})",                     // wrong type
      R"({"cost_usd":1e999})",                   // the codec decides overflow
      R"({"message":"m"} x)",                    // trailing text
      R"({"message":"m",})",                     // trailing comma
      R"({"a":01})",                             // leading zero
      R"({"a":-})",                              // bad number
      R"({"a":tru})",                            // bad literal
      R"({"message":"m")",                       // unterminated
  };
  for (const auto& l : lines) {
    Entry e;
    EXPECT_FALSE(decodeEntryFast(l, e)) << l;
  }
}

TEST(DecodeEntryFast, AgreesWithTheCodecOnMutatedLines) {
  // Deterministic mutations of a typical line: replaced, inserted and
  // removed bytes drawn from JSON's own alphabet.
  std::string base = kTypical;
  if (!kFastPathReadsFloats) base.replace(base.find(R"("cost_usd":0.0421)"), 17, R"("cost_usd":null  )");
  const std::string alphabet = "{}[]\":,.-+eE0123456789 \\tnulfas\x01\xc3\x80";
  std::mt19937 rng(12345);
  int accepted = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string line = base;
    const int edits = 1 + int(rng() % 3);
    for (int k = 0; k < edits; ++k) {
      const std::size_t pos = rng() % line.size();
      const char ch = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: line[pos] = ch; break;
        case 1: line.insert(line.begin() + std::ptrdiff_t(pos), ch); break;
        default: line.erase(pos, 1); break;
      }
    }
    Entry e;
    if (decodeEntryFast(line, e)) ++accepted;
    ExpectAgrees(line);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(accepted, 0);  // the property was exercised on accepted lines, not only declined ones
}

}  // namespace
}  // namespace brinwex::logs::internal
