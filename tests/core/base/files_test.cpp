/*
 * Tests the file helpers. Atomic writes go through a temporary file renamed over the target; the
 * tests cover their modes, the hook before the rename, a fixed temporary name and the removal of
 * stale temporaries. Also covered are opening without following links, MkdirAll, ReadFile's
 * refusals and size caps, UniqueFd ownership, error texts and path joining. The fixture gives each
 * test a fresh scratch directory and removes it afterwards. Directory listings therefore show only
 * what the test and the code under test created.
 */
#include "core/base/files.hpp"
#include "core/base/file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "core/base/unique_fd.hpp"
#include "support/scratch.hpp"

namespace brinwex::base {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir("bwx-files");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// Options with only the mode set; every other field keeps its default.
AtomicWriteOptions WithMode(mode_t mode) {
  AtomicWriteOptions o;
  o.mode = mode;
  return o;
}

TEST_F(FilesTest, AtomicWriteReplacesWithModeAndLeavesNoTemp) {
  std::string path = JoinPath(dir_, "config.toml");
  ASSERT_FALSE(WriteFileAtomic(path, "old\n", WithMode(0644)));
  // The replacement takes the mode given in the options, not the mode of the file it replaces.
  ASSERT_FALSE(WriteFileAtomic(path, "new\n", WithMode(0600)));
  EXPECT_EQ(*ReadFile(path), "new\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A single entry shows the temporary file was renamed away rather than left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(FilesTest, FailedRenameKeepsTargetAndRemovesTemp) {
  // A directory where the file should be: the rename fails.
  std::string path = JoinPath(dir_, "auth.json");
  // A non-empty directory at the target path makes the rename of the temporary file fail.
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(JoinPath(path, "keep").c_str(), 0700), 0);
  errors::Error err = WriteFileAtomic(path, "secret");
  ASSERT_TRUE(err);
  // The error starts with the rename and a temporary name formed from the target path plus a dot.
  EXPECT_EQ(err.Text().rfind("rename \"" + dir_ + "/auth.json.", 0), 0u) << err.Text();
  EXPECT_TRUE(std::filesystem::is_directory(JoinPath(path, "keep")));
  // Only the directory remains, so the temporary file was removed after the failure.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(FilesTest, OpenNoFollowRefusesLinks) {
  std::string target = JoinPath(dir_, "target");
  std::string link = JoinPath(dir_, "link");
  ASSERT_FALSE(WriteFileAtomic(target, "x"));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // On a symbolic link the call returns -1 with errno ELOOP.
  EXPECT_EQ(OpenNoFollow(link, O_RDONLY), -1);
  EXPECT_EQ(errno, ELOOP);
  int fd = OpenNoFollow(target, O_RDONLY);
  EXPECT_GE(fd, 0);
  close(fd);
}

TEST_F(FilesTest, MkdirAllCreatesParentsWithMode) {
  std::string deep = JoinPath(dir_, "a/b/c");
  ASSERT_FALSE(MkdirAll(deep, 0700));
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string file = JoinPath(dir_, "file");
  ASSERT_FALSE(WriteFileAtomic(file, ""));
  // A regular file in the path makes MkdirAll return an error.
  EXPECT_TRUE(MkdirAll(JoinPath(file, "sub"), 0700));
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Writes directly, bypassing the atomic helper, so the tests can plant temporary files and
// targets.
void WriteRaw(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fd);
}

// Sets the file's times a minute back without following a link.
void Age(const std::string& path) {
  struct timeval tv[2];
  ::gettimeofday(&tv[0], nullptr);
  // Access and modification times both move back 60 seconds. lutimes changes a link itself, not
  // its target.
  tv[0].tv_sec -= 60;
  tv[1] = tv[0];
  ASSERT_EQ(::lutimes(path.c_str(), tv), 0) << path;
}

// With keep_target_mode, an existing file keeps its 0640 even though the options ask for 0644.
TEST_F(FilesTest, KeepTargetModeKeepsAnExistingFilesBits) {
  std::string path = JoinPath(dir_, ".bashrc");
  ASSERT_FALSE(WriteFileAtomic(path, "old\n", WithMode(0640)));
  AtomicWriteOptions o = WithMode(0644);
  o.keep_target_mode = true;
  ASSERT_FALSE(WriteFileAtomic(path, "new\n", o));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A new file takes the given mode.
  std::string fresh = JoinPath(dir_, ".zshrc");
  ASSERT_FALSE(WriteFileAtomic(fresh, "x\n", o));
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The hook runs after the temporary file holds its final contents and mode. An error from the hook
// aborts the write and is wrapped as a rename error, the target keeps its old contents, and the
// temporary file is deleted.
TEST_F(FilesTest, HookBeforeRenameSeesTheFinishedTempAndCanStopTheWrite) {
  std::string path = JoinPath(dir_, "config.toml");
  ASSERT_FALSE(WriteFileAtomic(path, "old\n"));
  AtomicWriteOptions o = WithMode(0644);
  std::string seen;
  o.before_rename = [&](const std::string& tmp) {
    seen = tmp;
    EXPECT_EQ(*ReadFile(tmp), "new\n");
    struct stat st;
    EXPECT_EQ(stat(tmp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    return errors::Error::New("stop");
  };
  errors::Error err = WriteFileAtomic(path, "new\n", o);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "rename \"" + seen + "\" -> \"" + path + "\": stop");
  EXPECT_EQ(*ReadFile(path), "old\n");
  EXPECT_EQ(Names(dir_), std::set<std::string>{"config.toml"});
}

// A regular file left at the fixed temporary name is reused even though its contents and its 0666
// mode differ. Afterwards only the target remains.
TEST_F(FilesTest, FixedTempNameReusesAStaleOneAndRefusesAnythingElse) {
  std::string path = JoinPath(dir_, "auth.json");
  AtomicWriteOptions o;
  o.temp_path = path + ".tmp";
  WriteRaw(o.temp_path, std::string(100, 'x'));
  ASSERT_EQ(chmod(o.temp_path.c_str(), 0666), 0);
  ASSERT_FALSE(WriteFileAtomic(path, "{}", o));
  EXPECT_EQ(*ReadFile(path), "{}");
  EXPECT_EQ(Names(dir_), std::set<std::string>{"auth.json"});

  // A FIFO at the temporary name fails at once instead of waiting for a reader.
  ASSERT_EQ(mkfifo(o.temp_path.c_str(), 0600), 0);
  errors::Error err = WriteFileAtomic(path, "{\"new\":1}", o);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("open temp: ", 0), 0u) << err.Text();
  EXPECT_EQ(*ReadFile(path), "{}");
}

// The pattern is the target name, a dot, twelve lower-case hex digits and ".tmp". Matching regular
// files with no lock are removed, whatever their age. Names that break the pattern, and entries
// that are directories or links, are kept.
TEST_F(FilesTest, StaleTempsOfOursAreRemovedAndNothingElse) {
  std::string path = JoinPath(dir_, ".bashrc");
  std::string stale = ".bashrc.0123456789ab.tmp";
  // A writer killed a moment ago: nobody holds its file, however young.
  std::string fresh = ".bashrc.aaaaaaaaaaaa.tmp";
  std::string held = ".bashrc.bbbbbbbbbbbb.tmp";  // a running writer holds its lock
  std::set<std::string> kept = {
      held,
      ".bashrc.0123456789AB.tmp",      // not our lower-case hex
      ".bashrc.0123456789a.tmp",       // one digit short
      ".bashrc.0123456789abc.tmp",     // one digit more
      ".bashrc.0123456789ab.tmp.bak",  // other suffix
      ".zshrc.0123456789ab.tmp",       // another file's temporary
      ".bashrc.cccccccccccc.tmp",      // a directory
      ".bashrc.dddddddddddd.tmp",      // a link
  };
  for (const auto& n : kept) {
    if (n == ".bashrc.cccccccccccc.tmp" || n == ".bashrc.dddddddddddd.tmp") continue;
    WriteRaw(JoinPath(dir_, n), "old copy");
    Age(JoinPath(dir_, n));
  }
  WriteRaw(JoinPath(dir_, fresh), "half a copy");
  WriteRaw(JoinPath(dir_, stale), "old copy");
  Age(JoinPath(dir_, stale));
  ASSERT_EQ(mkdir(JoinPath(dir_, ".bashrc.cccccccccccc.tmp").c_str(), 0700), 0);
  ASSERT_EQ(symlink(JoinPath(dir_, stale).c_str(), JoinPath(dir_, ".bashrc.dddddddddddd.tmp").c_str()), 0);
  // The link is aged itself, so only its file type keeps it.
  Age(JoinPath(dir_, ".bashrc.dddddddddddd.tmp"));
  UniqueFd lock(::open(JoinPath(dir_, held).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(lock);
  // The exclusive lock stays held through the write below, because the descriptor lives until the
  // test ends.
  ASSERT_EQ(flock(lock.Get(), LOCK_EX | LOCK_NB), 0);

  ASSERT_FALSE(WriteFileAtomic(path, "new\n", WithMode(0644)));

  std::set<std::string> want = kept;
  want.insert(".bashrc");
  EXPECT_EQ(Names(dir_), want);
  EXPECT_EQ(*ReadFile(path), "new\n");
}

// Without options, ReadFile follows links and refuses anything but a regular file. The link to
// /dev/zero resolves to a device and is refused too. The size cap applies to what a followed link
// points at.
TEST_F(FilesTest, ReadFileRefusesWhatIsNotARegularFile) {
  std::string fifo = JoinPath(dir_, "config.toml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string zero = JoinPath(dir_, "auth.json");
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  std::string sub = JoinPath(dir_, "sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  std::string big = JoinPath(dir_, "big");
  WriteRaw(big, std::string(17, 'x'));
  std::string link = JoinPath(dir_, "link");
  ASSERT_EQ(symlink(big.c_str(), link.c_str()), 0);

  struct Case {
    std::string path;
    ReadOptions opts;
    std::string want;
  } cases[] = {
      {fifo, {}, "read " + fifo + ": not a regular file"},
      {zero, {}, "read " + zero + ": not a regular file"},
      {sub, {}, "read " + sub + ": is a directory"},
      {big, {.max_bytes = 16}, "read " + big + ": too large (over 16 bytes)"},
      {link, {.max_bytes = 16}, "read " + link + ": too large (over 16 bytes)"},
      {link, {.follow_links = false}, "open " + link + ": too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    auto got = ReadFile(c.path, c.opts);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // A file of exactly max_bytes is accepted, so the bound is inclusive.
  EXPECT_EQ(*ReadFile(big, {.max_bytes = 17}), std::string(17, 'x'));
  EXPECT_EQ(*ReadFile(link), std::string(17, 'x'));
}

TEST_F(FilesTest, ReadFileCapsWhatAFileWithoutASizeYields) {
  // /proc and similar report size 0; the cap holds on what is read.
  if (::access("/proc/self/maps", R_OK) != 0) GTEST_SKIP() << "no /proc";
  // /proc files report size 0, so the cap has to be enforced on the bytes actually read.
  auto got = ReadFile("/proc/self/maps", {.max_bytes = 8});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "read /proc/self/maps: too large (over 8 bytes)");
}

TEST_F(FilesTest, ReadFileReportsAMissingFileOnlyWhenAsked) {
  std::string path = JoinPath(dir_, "none");
  bool missing = false;
  // When a flag pointer is passed, a missing file gives success with empty contents and the flag
  // set; without it, the result is an open error.
  auto got = ReadFile(path, {}, &missing);
  ASSERT_TRUE(got);
  EXPECT_TRUE(missing);
  EXPECT_EQ(*got, "");
  auto err = ReadFile(path);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), "open " + path + ": no such file or directory");
}

// Moving a UniqueFd leaves the source empty. Release hands the descriptor out without closing it.
// Leaving the scope closes any descriptor still owned.
TEST(UniqueFd, OwnsMovesAndReleases) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int kept = -1;
  {
    UniqueFd a(fds[0]);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), fds[0]);
    UniqueFd c(fds[1]);
    kept = c.Release();
    EXPECT_FALSE(c);
  }
  // F_GETFD returning -1 shows the descriptor is closed.
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);  // closed with its owner
  EXPECT_NE(::fcntl(kept, F_GETFD), -1);    // released: still open
  UniqueFd d(kept);
  EXPECT_EQ(d.Close(), 0);
  EXPECT_FALSE(d);
  // Close on an empty UniqueFd returns 0 again.
  EXPECT_EQ(d.Close(), 0);
}

// The texts of a failed write or read on a stream start in lower case,
// like every other error text (the C library's start with a capital).
TEST(File, WriteAndReadErrorsAreLowerCase) {
  // /dev/full fails every write with ENOSPC.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(File::FromFd(full).Write("x").Text(), "write: no space left on device");
  ::close(full);
  // Reading a directory descriptor fails with EISDIR.
  int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  std::string line;
  bool eof = false;
  EXPECT_EQ(File::FromFd(dir).ReadLine(line, eof).Text(), "read: is a directory");
  ::close(dir);
}

TEST(ErrnoText, LowerCaseLikeGo) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
}

// JoinPath cleans its result. It collapses repeated slashes, drops "." and resolves "..", which
// cannot go above the root. Empty parts are skipped, and leading ".." parts of a relative path are
// kept.
TEST(Paths, JoinAndClean) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  } cases[] = {
      {"/home/u", "Library", "/home/u/Library"},
      {"/home/u/", "/x/", "/home/u/x"},
      {"a", "../b", "b"},
      {"/", "..", "/"},
      {"", "x", "x"},
      {"a/./b", "", "a/b"},
      {"../..", "x", "../../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
  EXPECT_EQ(DirName("/a/b/c.txt"), "/a/b");
  // A name with no slash has "." as its directory.
  EXPECT_EQ(DirName("c.txt"), ".");
  EXPECT_EQ(BaseName("/a/b/c.txt"), "c.txt");
}

}  // namespace
}  // namespace brinwex::base
