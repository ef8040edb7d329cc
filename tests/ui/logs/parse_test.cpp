#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui/logs/entry.hpp"

namespace brinwex::logs {
namespace {

types::Time At(const char* rfc3339) {
  auto t = types::Time::Parse(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t ? *t : types::Time();
}

const types::Time kNow = types::Time::Unix(1800000000, 123000000);

TEST(ParseLine, JSONAndTextLines) {
  struct Case {
    const char* name;
    std::string line;
    Entry want;
  };
  auto entry = [](types::Time ts, std::string level, std::string msg, std::string source) {
    Entry e;
    e.Timestamp = ts;
    e.Level = std::move(level);
    e.Message = std::move(msg);
    e.Source = std::move(source);
    return e;
  };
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
  for (const auto& c : cases) {
    const Entry got = parseLine(c.line, kNow);
    EXPECT_EQ(got, c.want) << c.name << "\n got: " << got.Timestamp.Format() << " " << got.Level << " [" << got.Message
                           << "] " << got.Source;
  }
}

TEST(ParseLine, WrongMemberTypeFallsBackWhole) {
  // A JSON line that fails keeps nothing of the partial decode.
  const Entry e = parseLine(R"({"level":"ERROR","latency_ms":1.5})", kNow);
  EXPECT_EQ(e.Level, "INFO");
  EXPECT_EQ(e.Message, R"({"level":"ERROR","latency_ms":1.5})");
  EXPECT_EQ(e.LatencyMS, 0);
}

TEST(ParseLine, NowIsTheClock) {
  const types::Time before = types::Time::Now();
  const Entry e = parseLine("just text");
  EXPECT_FALSE(e.Timestamp.Before(before));
  EXPECT_FALSE(e.Timestamp.After(types::Time::Now()));
}

TEST(LevelFromToken, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"DEBUG", "DEBUG"}, {"debug", "DEBUG"}, {"[ERR]", "ERROR"},      {"error", "ERROR"},
      {"Err", "ERROR"},   {"WARN", "WARN"},   {"[[warning]]", "WARN"}, {"SUCCESS", "SUCCESS"},
      {"ok", "SUCCESS"},  {"INFO", "INFO"},   {"trace", "INFO"},       {"", "INFO"},
      {"[]", "INFO"},     {"E RR", "INFO"},   {"]warn[", "WARN"},
  };
  for (const auto& [token, want] : cases) EXPECT_EQ(levelFromToken(token), want) << token;
}

class ReadLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("logs-read-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "brinwexd.log").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(ReadLogFile, MissingFileAndEmptyPathGiveNothing) {
  EXPECT_TRUE(readLogFile(path_).empty());
  EXPECT_TRUE(readLogFile("").empty());
  EXPECT_TRUE(readLogFile(dir_.string()).empty());
}

TEST_F(ReadLogFile, NewestFirstEqualTimesInFileOrder) {
  Write(
      "2026-03-01T10:00:01Z INFO b\r\n"
      "2026-03-01T10:00:00Z INFO a\n"
      "2026-03-01T10:00:01Z INFO c\n"
      "{\"ts\":\"2026-03-01T11:00:01+01:00\",\"message\":\"d\"}\n");
  const auto got = readLogFile(path_);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].Message, "b");  // d is the same instant as b and c, written later
  EXPECT_EQ(got[1].Message, "c");
  EXPECT_EQ(got[2].Message, "d");
  EXPECT_EQ(got[3].Message, "a");
}

TEST_F(ReadLogFile, BlankLinesAreEntriesStampedNow) {
  Write("2020-01-01T00:00:00Z INFO old\n\n");
  const auto got = readLogFile(path_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Message, "");
  EXPECT_EQ(got[0].Level, "INFO");
  EXPECT_EQ(got[1].Message, "old");
}

TEST_F(ReadLogFile, LastLineWithoutLineFeedIsLeftForTheFollower) {
  Write("2026-03-01T10:00:00Z INFO whole\n2026-03-01T10:00:01Z INFO hal");
  const auto got = readLogFile(path_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Message, "whole");
}

TEST_F(ReadLogFile, OverlongLineEndsTheRead) {
  Write("2026-03-01T10:00:00Z INFO before\n" + std::string(kMaxLineBytes + 1, 'x') +
        "\n2026-03-01T10:00:01Z INFO after\n");
  const auto got = readLogFile(path_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Message, "before");
}

TEST_F(ReadLogFile, LineOfExactlyTheLimitIsRead) {
  Write("a b " + std::string(kMaxLineBytes - 4, 'y') + "\r\n");
  const auto got = readLogFile(path_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Message.size(), kMaxLineBytes - 4);
}

TEST_F(ReadLogFile, CapKeepsTheNewestWhateverTheFileOrder) {
  // Times run backwards in the second half, so the newest are spread out.
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    const int sec = i < 500 ? i : 1999 - i;
    char line[96];
    std::snprintf(line, sizeof line, "{\"ts\":\"2026-03-01T10:%02d:%02dZ\",\"message\":\"m%d\"}\n", sec / 60, sec % 60,
                  i);
    text += line;
  }
  Write(text);
  const auto got = readLogFile(path_, 7);
  ASSERT_EQ(got.size(), 7u);
  // Newest times: 1499 (i=500), 1498 (i=501) ...
  for (int k = 0; k < 7; ++k) EXPECT_EQ(got[std::size_t(k)].Message, "m" + std::to_string(500 + k)) << k;
  EXPECT_EQ(readLogFile(path_).size(), 1000u);
}

}  // namespace
}  // namespace brinwex::logs
