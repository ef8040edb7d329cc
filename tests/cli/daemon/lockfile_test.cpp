/*
 * Checks readLockFile, which splits a lock file into a pid and two further text parts. Trailing
 * line feeds are dropped first, then the text is cut at its first two line feeds, and the third
 * part keeps everything after the second. Fewer than three parts is malformed: "4242\n\n\n" loses
 * its line feeds and leaves only the pid. The pid must be bare decimal digits, with no spaces and
 * within range, though a leading minus passes, as with -7. A read failure comes back with the file
 * path in its text.
 */
#include "cli/daemon/lockfile.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace brinwex::daemon {
namespace {

// Writes text as brinwexd.lock in dir; returns its path.
std::string WriteLock(const testing::TempDir& dir, const std::string& text) {
  auto path = dir.join("brinwexd.lock");
  testing::writeFile(path, text);
  return path;
}

TEST(ReadLockFile, Table) {
  struct Case {
    std::string text;
    pid_t pid;
    std::string error;
  } cases[] = {
      {"4242\n/tmp/brinwexd.sock\n2026-01-01T00:00:00Z\n", 4242, ""},
      {"4242\nb\nc", 4242, ""},
      {"4242\nb\nc\n\n\n", 4242, ""},  // trailing line feeds are dropped
      {"4242\nb\nc\nd\n", 4242, ""},   // the third part keeps the rest
      {"4242\nb\n", 0, "malformed lock file"},
      {"4242\n\n\n", 0, "malformed lock file"},
      {"", 0, "malformed lock file"},
      {"abc\nb\nc\n", 0, "malformed PID in lock file: strconv.Atoi: parsing \"abc\": invalid syntax"},
      {" 42\nb\nc\n", 0, "malformed PID in lock file: strconv.Atoi: parsing \" 42\": invalid syntax"},
      {"\nb\nc\n", 0, "malformed PID in lock file: strconv.Atoi: parsing \"\": invalid syntax"},
      {"99999999999\nb\nc\n", 0,
       "malformed PID in lock file: strconv.Atoi: parsing \"99999999999\": value out of range"},
      {"-7\nb\nc\n", -7, ""},
  };
  testing::TempDir dir;
  // All cases share one directory, and each WriteLock overwrites the same file.
  for (const auto& c : cases) {
    auto got = readLockFile(WriteLock(dir, c.text));
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Text();
      EXPECT_EQ(got->pid, c.pid) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().Text(), c.error) << c.text;
    }
  }
}

TEST(ReadLockFile, KeepsTheOtherParts) {
  testing::TempDir dir;
  // "1\nsecond\nthird\nmore\n" loses its final line feed, so the third part keeps the inner line
  // feed.
  auto got = readLockFile(WriteLock(dir, "1\nsecond\nthird\nmore\n"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->second, "second");
  EXPECT_EQ(got->third, "third\nmore");
}

TEST(ReadLockFile, ReadErrorComesBackUnchanged) {
  auto got = readLockFile("/nonexistent-dir-bwx/brinwexd.lock");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Text().find("brinwexd.lock"), std::string::npos) << got.error().Text();
}

}  // namespace
}  // namespace brinwex::daemon
