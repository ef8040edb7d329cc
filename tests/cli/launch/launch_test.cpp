/*
 * Tests the helpers that prepare a launch: reading resume and continue flags, turning a working
 * directory into a project folder name, deciding which model names get a "[1m]" pin, finding the
 * newest transcript, reading the last model from a transcript, combining these in
 * resolveResumePin, and building the CA bundle handed to NODE_EXTRA_CA_CERTS. Fixtures build real
 * files in a scratch directory. Write sets explicit modification times so that "newest" is fixed
 * by the test rather than by the clock. The ResumePin fixture lays out a whole projects tree once
 * and drives resolveResumePin through a table of argument lists and working directories.
 */
#include "cli/launch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch.hpp"

namespace brinwex::cli {
namespace {

// Owns one scratch directory for the length of a test: made in the constructor and removed with rm
// -rf in the destructor, so files a test leaves behind never reach the next test.
class TempDir {
 public:
  TempDir() {
    path_ = MakeScratchDir("brinwex-launch");
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Creates any missing parent directories, then writes the bytes. A nonzero mtime sets both access
// and modification time to that many seconds. With 0 the file keeps the current time, which is
// newer than every explicit time used here.
void Write(const std::string& path, const std::string& text, long mtime = 0) {
  // The parent is everything before the last slash. For ".../proj/e.jsonl/inner" that is
  // ".../proj/e.jsonl", which is how a test makes a directory whose name ends in ".jsonl".
  std::string dir = path.substr(0, path.rfind('/'));
  std::system(("mkdir -p '" + dir + "'").c_str());
  std::ofstream(path, std::ios::binary) << text;
  if (mtime) {
    struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
  }
}

// Builds one newline-ended transcript record: an assistant message naming the given model under a
// "model" key, which is the key the transcript reader looks for.
std::string Line(const std::string& model) {
  return R"({"type":"assistant","message":{"model":")" + model +
         R"("}})"
         "\n";
}

// Every flag in the list is scanned, and a later flag overrides an earlier one. A trailing bare
// "--resume" keeps the earlier id "a", but "--resume=" clears it to empty. A following word that
// starts with "-" is not taken as an id. Flag names match exactly, so "--Resume", "-C" and
// "--continued" are ignored.
TEST(ParseResumeTarget, ScansEveryArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string id;
    // seen is true whenever any resume or continue flag appears, even when no usable id came with
    // it.
    bool continued, seen;
  };
  const std::vector<Case> cases = {
      {{}, "", false, false},
      {{"--print", "hello"}, "", false, false},
      {{"--resume", "abc"}, "abc", false, true},
      {{"-r", "abc"}, "abc", false, true},
      {{"--resume"}, "", false, true},
      {{"--resume", "-x"}, "", false, true},
      {{"--resume", ""}, "", false, true},
      {{"--resume", "a", "--resume", "b"}, "b", false, true},
      {{"--resume", "a", "--resume"}, "a", false, true},
      {{"--resume=xyz"}, "xyz", false, true},
      {{"-r=xyz"}, "xyz", false, true},
      {{"--resume", "a", "--resume="}, "", false, true},
      {{"-c"}, "", true, true},
      {{"--continue", "--resume", "id"}, "id", true, true},
      {{"--Resume", "x", "-C", "--continued"}, "", false, false},
  };
  for (const auto& c : cases) {
    ResumeTarget t = parseResumeTarget(c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(t.id, c.id) << label;
    EXPECT_EQ(t.continued, c.continued) << label;
    EXPECT_EQ(t.seen, c.seen) << label;
  }
}

// Each character that is not an ASCII letter or digit becomes one dash. A multi-byte UTF-8
// sequence counts as one character, and each invalid byte counts alone. So "/caf\xc3\xa9" gives
// "-caf-", while "/\xff\xfe" gives three dashes.
TEST(SlugifyCwd, OneDashPerCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Users/dev/my.app", "-Users-dev-my-app"},
      {"/a_b c/D9", "-a-b-c-D9"},
      {"/caf\xc3\xa9", "-caf-"},             // é: one character, one dash
      {"/\xe6\x97\xa5\xe6\x9c\xac", "---"},  // two CJK characters
      {"/\xf0\x9f\x98\x80x", "--x"},         // a four-byte character
      {"/\xff\xfe", "---"},                  // invalid bytes: one dash each
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(slugifyCwd(in), want) << in;
}

// Names are trimmed and compared without regard to letter case, and a trailing "[1m]" is ignored.
// A dated suffix after a listed name still counts. A longer version number, as in "4-50", or a
// shorter one, as in "4", does not.
TEST(IsOneMModel, ListedModelsAndDatedVariants) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"claude-opus-4-7", true},          {"claude-opus-4-6", true},     {"claude-sonnet-4-6", true},
      {"claude-sonnet-4-5", true},        {"claude-sonnet-4-0", true},   {"claude-sonnet-4-5-20250929", true},
      {"  Claude-Sonnet-4-5[1m] ", true}, {"claude-sonnet-4-50", false}, {"claude-sonnet-4", false},
      {"claude-haiku-4-5", false},        {"claude-opus-4-1", false},    {"", false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(isOneMModel(in), want) << in;
}

// Only regular files ending in ".jsonl" count. Among those with the newest time, the name that
// sorts first is chosen. A missing directory, or one with no such file at its top level, gives "".
TEST(MostRecentTranscript, NewestJsonlFileFirstInNameOrderOnTies) {
  TempDir d;
  std::string dir = d.path() + "/proj";
  Write(dir + "/a.jsonl", "", 1000);
  Write(dir + "/b.jsonl", "", 3000);
  Write(dir + "/c.jsonl", "", 3000);  // same time as b: b stays
  Write(dir + "/d.txt", "", 9000);    // not a transcript
  Write(dir + "/e.jsonl/inner", "");  // a directory with the suffix
  // The directory gets the newest time of all, so it would win if directories were not excluded.
  struct timespec ts[2] = {{9999, 0}, {9999, 0}};
  ::utimensat(AT_FDCWD, (dir + "/e.jsonl").c_str(), ts, 0);
  EXPECT_EQ(mostRecentTranscript(dir), dir + "/b.jsonl");
  EXPECT_EQ(mostRecentTranscript(d.path() + "/missing"), "");
  // The scratch root holds only the "proj" subdirectory, so the search does not descend into
  // subdirectories.
  EXPECT_EQ(mostRecentTranscript(d.path()), "");
}

// Every case rewrites the same file. The last line with a non-empty model other than "<synthetic>"
// wins. Within one line, the first "model" key counts. Spaces or tabs may surround the colon.
// Bytes are kept exactly as written.
TEST(LastModelInTranscript, LastNamedModelWins) {
  TempDir d;
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"last line wins", Line("claude-opus-4-6") + Line("claude-sonnet-4-5"), "claude-sonnet-4-5"},
      {"synthetic is skipped", Line("claude-opus-4-6") + Line("<synthetic>") + "{\"x\":1}\n", "claude-opus-4-6"},
      {"first match of a line",
       R"({"model": "a", "other": {"model":"b"}})"
       "\n",
       "a"},
      {"spacing around the colon", "{\"model\"  :\t \"spaced\"}\n", "spaced"},
      {"CRLF and no final newline", "{\"model\":\"m1\"}\r\n{\"model\":\"m2\"}", "m2"},
      {"no model", "{\"a\":1}\n\n", ""},
      {"empty model does not match", "{\"model\":\"m1\"}\n{\"model\":\"\"}\n", "m1"},
      {"a byte that is not UTF-8 is part of the name", Line("claude-opus-4-6") + Line("x\xffy"), "x\xffy"},
      {"UTF-8 names match whole", Line("claude-opus-4-6") + Line("mod\xc3\xa8le"), "mod\xc3\xa8le"},
  };
  for (const auto& c : cases) {
    std::string path = d.path() + "/t.jsonl";
    Write(path, c.text);
    auto got = lastModelInTranscript(path);
    // An error means the file could not be read. A readable file with no model gives success
    // holding an empty string.
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// The padding is 3 << 20 = 3,145,728 bytes, so the line must be put together across several reads.
// The 32 << 20 = 33,554,432-byte line fails the whole call, even though an earlier line named a
// model.
TEST(LastModelInTranscript, LongLinesUpToTheLimit) {
  TempDir d;
  std::string path = d.path() + "/long.jsonl";
  // Longer than the first buffer: read on.
  Write(path, Line("claude-opus-4-6") + "{\"pad\":\"" + std::string(3 << 20, 'x') + "\",\"model\":\"late\"}\n");
  auto got = lastModelInTranscript(path);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "late");

  // A line of 32 MiB is too long: an error and no model.
  Write(path, Line("claude-opus-4-6") + std::string(32 << 20, 'y') + "\n");
  EXPECT_FALSE(lastModelInTranscript(path));

  EXPECT_FALSE(lastModelInTranscript(d.path() + "/missing.jsonl"));
}

// The transcripts of these tests: three projects, one of them the working
// directory /Users/dev/my.app.
class ResumePin : public ::testing::Test {
 protected:
  // The working-directory project "-Users-dev-my-app" is the slug of /Users/dev/my.app. Id "abc"
  // exists in both "-a" and "-b", and the table expects the model from "-a" although "-b" is
  // newer. Files whose names contain '*' or '[' exist so that an id treated as a pattern would
  // find something. "outside.jsonl" sits above the root, so an id that steps upward could reach
  // it.
  void SetUp() override {
    root = d.path() + "/projects";
    std::string cwdProject = root + "/-Users-dev-my-app";
    Write(cwdProject + "/old.jsonl", Line("claude-opus-4-6"), 1000);
    Write(cwdProject + "/new.jsonl", Line("claude-opus-4-6") + Line("claude-sonnet-4-5-20250929"), 2000);
    Write(root + "/-a/abc.jsonl", Line("claude-sonnet-4-5-20250929"), 1000);
    Write(root + "/-b/abc.jsonl", Line("claude-opus-4-7"), 5000);  // later project name: not used
    Write(root + "/-a/pinned.jsonl", Line("claude-opus-4-6[1m]"));
    Write(root + "/-a/haiku.jsonl", Line("claude-haiku-4-5-20251001"));
    Write(root + "/-a/synth.jsonl", Line("Claude-Opus-4-6") + Line("<synthetic>"));
    Write(root + "/-a/*.jsonl", Line("claude-opus-4-6"));
    Write(root + "/-a/x[1].jsonl", Line("claude-opus-4-6"));
    Write(root + "/root.jsonl", Line("claude-sonnet-4-0"));
    Write(d.path() + "/outside.jsonl", Line("claude-opus-4-6"));
  }
  TempDir d;
  std::string root;
};

// A pin is the transcript's last model with "[1m]" appended, and found is true only then. An id
// wins over continue even when the working directory is elsewhere. "-c" in the working directory
// picks new.jsonl, whose time of 2000 beats old.jsonl's 1000. With no working directory, the
// newest file directly under the root is used, which is root.jsonl.
TEST_F(ResumePin, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string cwd;
    std::string want;  // empty: no pin
  };
  const std::string cwd = "/Users/dev/my.app";
  const std::vector<Case> cases = {
      {"resume by id, dated variant", {"--resume", "abc"}, cwd, "claude-sonnet-4-5-20250929[1m]"},
      {"resume= form", {"--resume=abc"}, cwd, "claude-sonnet-4-5-20250929[1m]"},
      {"id wins over continue", {"-c", "-r", "abc"}, "/elsewhere", "claude-sonnet-4-5-20250929[1m]"},
      {"continue takes the newest file of the project", {"-c"}, cwd, "claude-sonnet-4-5-20250929[1m]"},
      {"continue, working directory unknown: projects root", {"--continue"}, "", "claude-sonnet-4-0[1m]"},
      {"continue in a directory without transcripts", {"-c"}, "/nowhere", ""},
      {"no such id", {"--resume", "nope"}, cwd, ""},
      {"bare resume lets the agent ask", {"--resume"}, cwd, ""},
      {"empty id without continue", {"--resume="}, cwd, ""},
      {"no resume flag", {"--print", "hi"}, cwd, ""},
      {"already pinned", {"-r", "pinned"}, cwd, ""},
      {"model not eligible", {"-r", "haiku"}, cwd, ""},
      {"synthetic skipped, letter case kept", {"-r", "synth"}, cwd, "Claude-Opus-4-6[1m]"},
      {"glob in the id", {"-r", "*"}, cwd, ""},
      {"bracket in the id", {"-r", "x[1]"}, cwd, ""},
      {"question mark in the id", {"-r", "ab?"}, cwd, ""},
      {"slash in the id", {"-r", "-a/abc"}, cwd, ""},
      {"parent step in the id", {"--resume=../../outside"}, cwd, ""},
      {"dots alone in the id", {"--resume=.."}, cwd, ""},
  };
  for (const auto& c : cases) {
    auto [model, found] = resolveResumePin(c.args, root, c.cwd);
    EXPECT_EQ(found, !c.want.empty()) << c.name;
    EXPECT_EQ(model, c.want) << c.name;
  }
  // An empty projects root gives no pin, even with continue and a known working directory.
  auto [model, found] = resolveResumePin({"-c"}, "", cwd);
  EXPECT_FALSE(found) << "empty projects root";
}

// nodeCABundle reads NODE_EXTRA_CA_CERTS from the environment it is given;
// each case starts without it.
class NodeCABundle : public ::testing::Test {
 protected:
  // The user's NODE_EXTRA_CA_CERTS for the calls that follow.
  void Name(const std::string& file) { vars_["NODE_EXTRA_CA_CERTS"] = file; }
  // The scratch directory is where mitm-ca.pem is looked for and where the bundle is written. The
  // environment holds only vars_.
  std::string Bundle() { return nodeCABundle(d.path(), base::Env::Of(vars_)); }

  TempDir d;
  // std::less<> makes the map comparator transparent, so lookups can use string views without
  // building a std::string.
  std::map<std::string, std::string, std::less<>> vars_;
};

// Checked in order: no authority file gives "". An authority alone gives its own path.
// NODE_EXTRA_CA_CERTS naming the same file through "/./" still gives the authority. An unreadable
// user file gives the authority and creates no bundle. A readable user file, named with
// surrounding spaces that are trimmed, gives a bundle.
TEST_F(NodeCABundle, AuthorityAloneOrBundledWithTheUsersFile) {
  std::string ca = d.path() + "/mitm-ca.pem";
  std::string bundle = d.path() + "/mitm-ca-bundle.pem";
  EXPECT_EQ(Bundle(), "") << "no authority published";

  Write(ca, "CA\n");
  EXPECT_EQ(Bundle(), ca);
  Name(d.path() + "/./mitm-ca.pem");
  EXPECT_EQ(Bundle(), ca) << "already names the authority";
  Name(d.path() + "/missing.pem");
  EXPECT_EQ(Bundle(), ca) << "user's file unreadable";
  EXPECT_NE(::access(bundle.c_str(), F_OK), 0);

  Write(d.path() + "/user.pem", "USER");
  Name("  " + d.path() + "/user.pem ");
  EXPECT_EQ(Bundle(), bundle);
  std::ifstream in(bundle, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "USER" has no final newline, so one is added before the authority's text.
  EXPECT_EQ(content, "USER\nCA\n");
  struct stat st1, st2;
  ASSERT_EQ(::stat(bundle.c_str(), &st1), 0);
  EXPECT_EQ(st1.st_mode & 0777, 0644u);

  // Unchanged content: the file is left alone (same inode, no rename).
  EXPECT_EQ(Bundle(), bundle);
  ASSERT_EQ(::stat(bundle.c_str(), &st2), 0);
  // The same inode shows the file was not rewritten.
  EXPECT_EQ(st1.st_ino, st2.st_ino);

  // Changed authority: replaced whole by a rename, no temporary file left.
  Write(ca, "CA2\n");
  EXPECT_EQ(Bundle(), bundle);
  ASSERT_EQ(::stat(bundle.c_str(), &st2), 0);
  // A new inode shows the file was replaced through a rename rather than rewritten in place.
  EXPECT_NE(st1.st_ino, st2.st_ino);
  std::ifstream in2(bundle, std::ios::binary);
  std::string content2((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content2, "USER\nCA2\n");
  // The shell check passes only when no entry in the directory has "tmp" in its name.
  EXPECT_EQ(std::system(("test -z \"$(ls '" + d.path() + "' | grep tmp)\"").c_str()), 0);
}

// A new bundle is created with mode 0644, while an existing bundle keeps its 0600 mode even though
// its content is replaced.
TEST_F(NodeCABundle, AnExistingBundleKeepsItsMode) {
  Write(d.path() + "/mitm-ca.pem", "CA\n");
  Write(d.path() + "/user.pem", "USER");
  std::string bundle = d.path() + "/mitm-ca-bundle.pem";
  Write(bundle, "old\n");
  ASSERT_EQ(::chmod(bundle.c_str(), 0600), 0);
  Name(d.path() + "/user.pem");
  EXPECT_EQ(Bundle(), bundle);
  struct stat st;
  ASSERT_EQ(::stat(bundle.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(bundle, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "USER\nCA\n");
}

}  // namespace
}  // namespace brinwex::cli
