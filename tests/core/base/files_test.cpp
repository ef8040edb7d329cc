#include "core/base/files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace brinwex::base {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bwx-files-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

AtomicWriteOptions WithMode(mode_t mode) {
  AtomicWriteOptions o;
  o.mode = mode;
  return o;
}

TEST_F(FilesTest, AtomicWriteReplacesWithModeAndLeavesNoTemp) {
  std::string path = JoinPath(dir_, "config.toml");
  ASSERT_FALSE(WriteFileAtomic(path, "old\n", WithMode(0644)));
  ASSERT_FALSE(WriteFileAtomic(path, "new\n", WithMode(0600)));
  EXPECT_EQ(*ReadFile(path), "new\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(FilesTest, FailedRenameKeepsTargetAndRemovesTemp) {
  // A directory where the file should be: the rename fails.
  std::string path = JoinPath(dir_, "auth.json");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(JoinPath(path, "keep").c_str(), 0700), 0);
  errors::Error err = WriteFileAtomic(path, "secret");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("rename: ", 0), 0u) << err.Text();
  EXPECT_TRUE(std::filesystem::is_directory(JoinPath(path, "keep")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(FilesTest, OpenNoFollowRefusesLinks) {
  std::string target = JoinPath(dir_, "target");
  std::string link = JoinPath(dir_, "link");
  ASSERT_FALSE(WriteFileAtomic(target, "x"));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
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
  EXPECT_TRUE(MkdirAll(JoinPath(file, "sub"), 0700));
}

TEST(ErrnoText, LowerCaseLikeGo) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
}

TEST(Paths, JoinAndClean) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  } cases[] = {
      {"/home/u", "Library", "/home/u/Library"}, {"/home/u/", "/x/", "/home/u/x"}, {"a", "../b", "b"},
      {"/", "..", "/"},                          {"", "x", "x"},                  {"a/./b", "", "a/b"},
      {"../..", "x", "../../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
  EXPECT_EQ(DirName("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(DirName("c.txt"), ".");
  EXPECT_EQ(BaseName("/a/b/c.txt"), "c.txt");
}

}  // namespace
}  // namespace brinwex::base
