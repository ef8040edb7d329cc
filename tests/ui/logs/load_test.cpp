#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui/logs/entry.hpp"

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

}  // namespace
}  // namespace brinwex::logs
