#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/logs/entry.hpp"
#include "ui/logs/lines.hpp"

namespace brinwex::logs {
namespace {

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

// The read runs from the end of the file a chunk at a time; lines cut by a
// chunk's edge, CRLF endings, a missing last line feed, a file smaller than
// one chunk and the exact cap all give what a front-to-back read gives.
TEST_F(ReadLogFile, ReadFromTheEndTable) {
  // Line i: a JSON entry at second i with message "m<i>", padded so that
  // lines are `width` bytes with their line feed.
  auto lines = [](int from, int to, std::size_t width, const char* eol) {
    std::string text;
    for (int i = from; i < to; ++i) {
      char head[96];
      std::snprintf(head, sizeof head, R"({"ts":"2026-03-01T%02d:%02d:%02dZ","message":"m%d","tool":")", i / 3600,
                    i / 60 % 60, i % 60, i);
      std::string line = head;
      const std::size_t tail = std::strlen(R"("})") + std::strlen(eol);
      if (line.size() + tail < width) line.append(width - line.size() - tail, 'x');
      text += line + R"("})" + eol;
    }
    return text;
  };
  auto newest = [](int from, int to) {
    std::vector<std::string> want;
    for (int i = to - 1; i >= from; --i) want.push_back("m" + std::to_string(i));
    return want;
  };
  const std::size_t chunk = internal::kReadChunk;
  // Lines of 100 bytes over three chunks and a bit: a chunk's edge falls
  // inside a line.
  const int over = int(3 * chunk / 100) + 7;
  // Lines of 128 bytes: the chunk's edges fall just after line feeds.
  const int exact = int(3 * chunk / 128);
  struct Case {
    const char* name;
    std::string text;
    std::size_t cap;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"smaller than a chunk", lines(0, 3, 60, "\n"), 10, newest(0, 3)},
      {"line cut by a chunk's edge", lines(0, over, 100, "\n"), std::size_t(over), newest(0, over)},
      {"chunk's edge after a line feed", lines(0, exact, 128, "\n"), std::size_t(exact), newest(0, exact)},
      {"CRLF across chunks", lines(0, over, 100, "\r\n"), std::size_t(over), newest(0, over)},
      {"no last line feed", lines(0, 5, 60, "\n") + R"({"ts":"2026-03-01T09:00:00Z","message":"half)", 10,
       newest(0, 5)},
      {"no line feed at all", R"({"ts":"2026-03-01T09:00:00Z","message":"half"})", 10, {}},
      {"exactly the cap", lines(0, 5, 60, "\n"), 5, newest(0, 5)},
      {"one over the cap", lines(0, 6, 60, "\n"), 5, newest(1, 6)},
      {"the cap of a long file", lines(0, over, 100, "\n"), 3, newest(over - 3, over)},
      {"first line", "2026-03-01T00:00:00Z INFO only\n", 1, {"only"}},
  };
  for (const Case& c : cases) {
    Write(c.text);
    std::vector<std::string> got;
    for (const Entry& e : readLogFile(path_, c.cap)) got.push_back(e.Message);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Lines passed over once the cap is held are only those older than every
// entry held: equal times stay in file order, and lines without a time of
// their own (stamped with the moment of the read) are always kept.
TEST_F(ReadLogFile, OlderLinesPassedOverOnlyWhenOlderThanAllKept) {
  Write(
      "undated\n"
      "2026-03-01T10:00:00Z INFO a\n"
      "{\"ts\":\"2026-03-01T10:00:05Z\",\"message\":\"b\"}\n"
      "2026-03-01T10:00:05Z INFO c\n"
      "2026-03-01T10:00:01Z INFO d\n"
      "{\"ts\":\"2026-03-01T10:00:05Z\",\"message\":\"e\"}\n");
  std::vector<std::string> got;
  for (const Entry& e : readLogFile(path_, 3)) got.push_back(e.Message);
  EXPECT_EQ(got, (std::vector<std::string>{"undated", "b", "c"}));
}

// Times read without building the entry: a time that does not parse makes
// the line undated (kept, stamped with the moment of the read), and a later
// time on a date already seen is not taken for an older one.
TEST_F(ReadLogFile, LeadingTimesReadLikeParseLine) {
  Write(
      "2026-02-30T10:00:00Z INFO no-such-day\n"
      "2026-03-01T24:00:00Z INFO hour-24\n"
      "2026-02-28T10:00:00Z INFO other-day\n"
      "2026-03-01T23:59:59.9Z INFO late\n"
      "2026-03-01T09:00:00Z INFO early\n"
      "2026-03-01T10:00:00Z INFO a\n"
      "2026-03-01T10:00:01Z INFO b\n");
  std::vector<std::string> got;
  for (const Entry& e : readLogFile(path_, 3)) got.push_back(e.Message);
  EXPECT_EQ(got, (std::vector<std::string>{"no-such-day", "hour-24", "late"}));
}

// Every line shape the log holds, written in time order with a few lines
// out of order, gives with the cap what reading every line gives (the
// lines passed over on their time alone are exactly those not kept).
TEST_F(ReadLogFile, EveryLineShapeKeepsTheNewestTable) {
  struct Shape {
    const char* name;
    std::string (*line)(int i, const char* ts);
    const char* zone;
  };
  const Shape shapes[] = {
      {"compact, ts first", [](int i, const char* ts) {
         return std::string(R"({"ts":")") + ts + R"(","level":"INFO","message":"m)" + std::to_string(i) + R"("})";
       }, "Z"},
      {"level first, spaces", [](int i, const char* ts) {
         return std::string(R"({"level": "INFO", "ts": ")") + ts + R"(", "message": "m)" + std::to_string(i) + R"("})";
       }, "Z"},
      {"ts last, tabs", [](int i, const char* ts) {
         return std::string("{\"message\":\"m") + std::to_string(i) + "\",\t\"source\":\"engine:x\",\t\"ts\":\t\"" + ts + "\"}";
       }, "Z"},
      {"offset +01:00", [](int i, const char* ts) {
         return std::string(R"({"ts":")") + ts + R"(","message":"m)" + std::to_string(i) + R"("})";
       }, "+01:00"},
      {"text lines", [](int i, const char* ts) { return std::string(ts) + " [WARN] m" + std::to_string(i); }, "-02:00"},
  };
  for (const Shape& shape : shapes) {
    std::string text;
    for (int i = 0; i < 400; ++i) {
      // Every 37th line is an hour late; every 53rd has no time.
      const int sec = i % 37 == 36 ? i - 3600 + 7200 : i;
      char ts[48];
      std::snprintf(ts, sizeof ts, "2026-03-01T%02d:%02d:%02d.%03d%s", 10 + sec / 3600 % 10, sec / 60 % 60, sec % 60,
                    i % 1000, shape.zone);
      text += i % 53 == 52 ? "undated m" + std::to_string(i) : shape.line(i, ts);
      text += "\n";
    }
    Write(text);
    std::vector<std::string> all;
    for (const Entry& e : readLogFile(path_, 100000)) all.push_back(e.Message);
    all.resize(60);
    std::vector<std::string> got;
    for (const Entry& e : readLogFile(path_, 60)) got.push_back(e.Message);
    EXPECT_EQ(got, all) << shape.name;
  }
}

}  // namespace
}  // namespace brinwex::logs
