// The pieces of `brinwex debug`: the log tail, the credentials state word
// and the colouring.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/debug_report.hpp"
#include "core/auth/auth.hpp"
#include "ui/theme/theme.hpp"
#include "support/scratch.hpp"

namespace brinwex::cli {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Fixture giving each test its own scratch directory, removed in TearDown. An empty path from
// MakeScratchDir fails SetUp and stops the test before any file is written.
class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir("bwx-debug");
    ASSERT_NE(dir_, "");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Opens in binary mode and truncates, so newlines are written byte for byte and the loop below
  // can reuse one path for each text.
  void write(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  std::string dir_;
};

using ReadLastLogLines = TempDir;

TEST_F(ReadLastLogLines, NoFileNoLinesNoError) {
  // A log that does not exist is not an error: no lines and a falsy err.
  LogTail t = readLastLogLines(dir_ + "/brinwex-tui.log", 20);
  EXPECT_THAT(t.lines, IsEmpty());
  EXPECT_FALSE(t.err);
}

TEST_F(ReadLastLogLines, EmptyOrBlankLogHasNoLines) {
  for (const char* text : {"", "\n\n\n"}) {
    write(dir_ + "/log", text);
    LogTail t = readLastLogLines(dir_ + "/log", 20);
    EXPECT_THAT(t.lines, IsEmpty()) << text;
    EXPECT_FALSE(t.err);
  }
}

TEST_F(ReadLastLogLines, KeepsTheLastLinesWithoutTrailingNewlines) {
  // Trailing newlines are trimmed but an inner blank line stays. The lines are a, b, "", c, d, so
  // the last 3 are "", c and d.
  write(dir_ + "/log", "a\nb\n\nc\nd\n\n\n");
  EXPECT_THAT(readLastLogLines(dir_ + "/log", 3).lines, ElementsAre("", "c", "d"));
  EXPECT_THAT(readLastLogLines(dir_ + "/log", 20).lines, ElementsAre("a", "b", "", "c", "d"));
}

TEST_F(ReadLastLogLines, ReadsOnlyTheLast256KiB) {
  // 300 KiB of 16-byte lines "line-0000000001\n": the window of 262144
  // bytes starts exactly on a line boundary, and that first line is still
  // dropped as possibly partial.
  std::string text;
  // 300 KiB / 16 bytes = 19200 lines.
  const int total = 300 * 1024 / 16;
  char buf[32];
  for (int i = 1; i <= total; i++) {
    std::snprintf(buf, sizeof buf, "line-%010d\n", i);
    text += buf;
  }
  ASSERT_EQ(text.size(), 300u * 1024u);
  write(dir_ + "/log", text);
  LogTail all = readLastLogLines(dir_ + "/log", 1000000);
  ASSERT_FALSE(all.err);
  const int inWindow = 262144 / 16;
  ASSERT_EQ(all.lines.size(), static_cast<size_t>(inWindow - 1));
  std::snprintf(buf, sizeof buf, "line-%010d", total - inWindow + 2);
  EXPECT_EQ(all.lines.front(), buf);
  LogTail last = readLastLogLines(dir_ + "/log", 20);
  ASSERT_EQ(last.lines.size(), 20u);
  std::snprintf(buf, sizeof buf, "line-%010d", total);
  EXPECT_EQ(last.lines.back(), buf);
}

TEST_F(ReadLastLogLines, UnreadableLogIsAnError) {
  // Reading a directory fails, so the error is reported, and its text names the path.
  fs::create_directory(dir_ + "/log");  // a directory where the file should be
  LogTail t = readLastLogLines(dir_ + "/log", 20);
  EXPECT_THAT(t.lines, IsEmpty());
  ASSERT_TRUE(t.err);
  EXPECT_THAT(t.err.Text(), HasSubstr(dir_ + "/log"));
}

class ReadAuthState : public TempDir {};

// A schema-1 credentials file whose Cognito token expires at the given time.
auth::File validFile(std::chrono::system_clock::time_point expires) {
  auth::File f;
  f.SchemaVersion = 1;
  f.Cognito.ExpiresAt = types::Time::FromSystemClock(expires);
  return f;
}

// Each case gets its own config directory and checks the state word readAuthState returns. A
// corrupt file or one with another schema reads as "expired", a directory or a symlink as
// "unreadable", and a file without an expiry as "present".
TEST_F(ReadAuthState, WordFromTheErrorCode) {
  using namespace std::chrono_literals;
  auto now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    const char* subdir;  // words in the path must not sway the state
    std::function<void(const std::string& path)> make;
    const char* want;
  };
  std::vector<Case> cases = {
      {"missing", "plain", [](const std::string&) {}, "missing"},
      {"present", "plain", [&](const std::string& p) { (void)auth::Save(p, validFile(now + 1h)); }, "present"},
      {"no expiry", "plain",
       [&](const std::string& p) {
         auth::File f;
         f.SchemaVersion = 1;
         (void)auth::Save(p, f);
       },
       "present"},
      {"expired token", "plain", [&](const std::string& p) { (void)auth::Save(p, validFile(now - 1s)); }, "expired"},
      {"corrupt", "plain", [&](const std::string& p) { write(p, "{nope"); }, "expired"},
      {"other schema", "plain", [&](const std::string& p) { write(p, R"({"$schema_version": 2})"); }, "expired"},
      {"directory", "plain", [](const std::string& p) { fs::create_directory(p); }, "unreadable"},
      {"directory under misleading words", "not present, parse, schema_version",
       [](const std::string& p) { fs::create_directory(p); }, "unreadable"},
      {"corrupt under misleading words", "not present", [&](const std::string& p) { write(p, "{nope"); }, "expired"},
      {"symlink under misleading words", "schema_version parse",
       [&](const std::string& p) {
         (void)auth::Save(p + ".real", validFile(now + 1h));
         (void)::symlink((p + ".real").c_str(), p.c_str());
       },
       "unreadable"},
  };
  for (const auto& c : cases) {
    // The case name and subdir become part of the path. Any error text quoting the path therefore
    // contains words like "not present" or "schema_version", which must not change the word
    // chosen.
    std::string cfg = dir_ + "/" + c.name + "/" + c.subdir;
    fs::create_directories(cfg);
    c.make(cfg + "/auth.json");
    // The environment holds only BRINWEX_CONFIG_DIR, so auth.json is looked up under cfg.
    EXPECT_EQ(readAuthState(base::Env::Of({{"BRINWEX_CONFIG_DIR", cfg}})), c.want) << c.name;
  }
}

TEST(StyleDebug, PlainWithoutColour) {
  std::string report = "version=1\ndaemon_ping=error: down\n---\nlog=line\n";
  // With colour off, the report comes back byte for byte.
  EXPECT_EQ(styleDebug(report, false), report);
}

TEST(StyleDebug, ColouredPieces) {
  theme::Tokens t = theme::Resolve().Tokens();
  std::string report =
      "version=1.2.3\n"
      "daemon_ping=error: dial failed\n"
      "auth_state=missing\n"
      "auth_state=expired\n"
      "log_read_error=read: boom\n"
      "=odd\n"
      "no equals\n"
      "\n"
      "---\n"
      "{\"k\":\"v=1\"}\n";
  // A bold heading is added first. Before "---", a key is Sky and its value is Text, except
  // daemon_ping errors, log_read_error values and auth_state=expired, which are bold Red. A line
  // with an empty key or no '=' is Text as a whole. A blank line stays bare. "---" and every line
  // after it are Overlay1, even when they contain '='.
  std::string want =
      t.Mauve.Bold().Render("brinwex debug") + "\n" + t.Sky.Render("version") + "=" + t.Text.Render("1.2.3") + "\n" +
      t.Sky.Render("daemon_ping") + "=" + t.Red.Bold().Render("error: dial failed") + "\n" +
      t.Sky.Render("auth_state") + "=" + t.Text.Render("missing") + "\n" + t.Sky.Render("auth_state") + "=" +
      t.Red.Bold().Render("expired") + "\n" + t.Sky.Render("log_read_error") + "=" + t.Red.Bold().Render("read: boom") +
      "\n" + t.Text.Render("=odd") + "\n" + t.Text.Render("no equals") + "\n" + "\n" + t.Overlay1.Render("---") + "\n" +
      t.Overlay1.Render("{\"k\":\"v=1\"}") + "\n";
  EXPECT_EQ(styleDebug(report, true), want);
}

}  // namespace
}  // namespace brinwex::cli
