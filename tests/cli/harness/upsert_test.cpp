/*
 * Tests Upsert and WriteStartupFile, which put the managed block into a shell start-up file.
 * Upsert treats a missing file as empty, replaces every block of the given flavour or appends the
 * block after one blank line, and reports whether the text changed. In dry-run mode it writes
 * nothing. The write follows symlinks to their target and keeps the file's mode. When the file has
 * more than one hard link or its directory is not writable, it is rewritten in place after a
 * backup copy, and StartupWrite records why and where the copy went.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "cli/harness/block.hpp"
#include "cli/harness/rcfile.hpp"
#include "support/temp_dir.hpp"

namespace brinwex::harness {
namespace {

using testing::readFile;
using testing::writeFile;

// The three blocks differ only in port or flavour, so a replacement shows up as changed text, and
// one flavour can be checked to leave the other's block alone.
const std::string kBlock = BuildBlock("zsh", 7878, {"claude-code", "codex"});
const std::string kBlock9000 = BuildBlock("zsh", 9000, {"claude-code", "codex"});
const std::string kPSBlock = BuildBlock("powershell", 7878, {"claude-code"});
const std::string B = "# >>> @brinwexai/brinwex begin (managed)";
const std::string E = "# <<< @brinwexai/brinwex end (managed)";

// Returns the permission bits, or 0 when stat fails.
mode_t modeOf(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The appending rule: a final newline is added if missing, then one blank line, then the block and
// its newline. A block already current reports false and leaves the bytes alone. Replacement keeps
// the text around it byte for byte. "$1 $& ${x}" shows the block is inserted literally, never
// treated as a substitution pattern.
TEST(Upsert, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: file missing
    std::string flavour;
    std::string block;
    bool dryRun;
    bool changed;
    std::string after;
  };
  std::vector<Case> cases = {
      {"missing file", std::nullopt, "zsh", kBlock, false, true, kBlock + "\n"},
      {"empty file", "", "zsh", kBlock, false, true, kBlock + "\n"},
      {"no trailing newline", "alias ll='ls -l'", "zsh", kBlock, false, true, "alias ll='ls -l'\n\n" + kBlock + "\n"},
      {"trailing newline", "alias ll='ls -l'\n", "zsh", kBlock, false, true, "alias ll='ls -l'\n\n" + kBlock + "\n"},
      {"already current", "a\n\n" + kBlock + "\n", "zsh", kBlock, false, false, "a\n\n" + kBlock + "\n"},
      {"replace keeps text around", "a\n\n" + kBlock + "\nexport X=1\n", "zsh", kBlock9000, false, true,
       "a\n\n" + kBlock9000 + "\nexport X=1\n"},
      {"replace block without final newline", "a\n" + kBlock, "zsh", kBlock9000, false, true,
       "a\n" + kBlock9000 + "\n"},
      {"orphan begin is not a block", "a\n" + B + "\nmine\n", "zsh", kBlock, false, true,
       "a\n" + B + "\nmine\n\n" + kBlock + "\n"},
      {"orphan begin before a block stays", B + "\nmine\n" + kBlock + "\n", "zsh", kBlock9000, false, true,
       B + "\nmine\n" + kBlock9000 + "\n"},
      {"two blocks both replaced", kBlock + "\nmid\n" + kBlock + "\n", "bash", kBlock9000, false, true,
       kBlock9000 + "\nmid\n" + kBlock9000 + "\n"},
      {"powershell block kept by posix upsert", kPSBlock + "\n", "zsh", kBlock, false, true,
       kPSBlock + "\n\n" + kBlock + "\n"},
      {"posix block kept by powershell upsert", kBlock + "\n", "powershell", kPSBlock, false, true,
       kBlock + "\n\n" + kPSBlock + "\n"},
      {"dry run would change", "a\n", "zsh", kBlock, true, true, "a\n"},
      {"dry run already current", kBlock + "\n", "zsh", kBlock, true, false, kBlock + "\n"},
      {"dollar inserted literally", "x\n", "zsh", "$1 $& ${x}", false, true, "x\n\n$1 $& ${x}\n"},
      {"fences with trailing blanks and CR are replaced, not doubled",
       "a\n\n" + B + "  \r\nexport OLD=1\n" + E + "\t\r\nb\n", "zsh", kBlock, false, true, "a\n\n" + kBlock + "\nb\n"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    std::string path = dir.join("rc");
    if (c.before) writeFile(path, *c.before);
    auto r = Upsert(path, c.flavour, c.block, c.dryRun);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Text();
    EXPECT_EQ(*r, c.changed) << c.name;
    // A dry run on a missing file must not create it.
    if (!c.before && c.dryRun) {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    } else {
      EXPECT_EQ(readFile(path), c.after) << c.name;
    }
  }
}

// From each starting text, a second Upsert reports no change and leaves the bytes identical, even
// with extra blank lines already present.
TEST(Upsert, TwiceInARowIsIdempotent) {
  for (std::string before : {"", "a", "a\n", "a\n\n\n"}) {
    testing::TempDir dir;
    std::string path = dir.join("rc");
    writeFile(path, before);
    ASSERT_TRUE(*Upsert(path, "zsh", kBlock, false));
    std::string once = readFile(path);
    auto again = Upsert(path, "zsh", kBlock, false);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again) << before;
    EXPECT_EQ(readFile(path), once);
  }
}

TEST(Upsert, NewFileAndDirectoryModes) {
  testing::TempDir dir;
  std::string path = dir.join("deep/er/.zshrc");
  // Under umask 077 a new file would normally get 0600, so the expected 0644 shows the mode is set
  // regardless of umask. The missing parent directories are created too.
  mode_t old = ::umask(077);
  auto r = Upsert(path, "zsh", kBlock, false);
  ::umask(old);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(readFile(path), kBlock + "\n");
}

TEST(Upsert, ExistingFileKeepsItsMode) {
  testing::TempDir dir;
  std::string path = dir.join(".zshrc");
  writeFile(path, "a\n");
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(Upsert(path, "zsh", kBlock, false).ok());
  EXPECT_EQ(modeOf(path), 0600u);
}

// The link keeps its relative text and stays a link; only its target's text changes.
TEST(Upsert, SymlinkStaysALinkToTheUpdatedTarget) {
  testing::TempDir dir;
  std::string target = dir.join("dotfiles/zshrc");
  std::string link = dir.join("home/.zshrc");
  writeFile(target, "export A=1\n");
  std::filesystem::create_directories(dir.join("home"));
  ASSERT_EQ(::symlink("../dotfiles/zshrc", link.c_str()), 0);
  ASSERT_TRUE(*Upsert(link, "zsh", kBlock, false));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), "../dotfiles/zshrc");
  EXPECT_EQ(readFile(target), "export A=1\n\n" + kBlock + "\n");
}

// A dangling link's target is created through the link, along with the missing "store" directory.
TEST(Upsert, DanglingSymlinkCreatesTheTarget) {
  testing::TempDir dir;
  std::string link = dir.join(".zshrc");
  ASSERT_EQ(::symlink(dir.join("store/zshrc").c_str(), link.c_str()), 0);
  ASSERT_TRUE(*Upsert(link, "zsh", kBlock, false));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(dir.join("store/zshrc")), kBlock + "\n");
}

TEST(Upsert, ReadErrorIsReturnedUnchanged) {
  testing::TempDir dir;
  // Reading a directory fails, and Upsert returns that error instead of treating the file as
  // missing.
  std::filesystem::create_directories(dir.join("rc"));  // a directory where the file should be
  auto r = Upsert(dir.join("rc"), "zsh", kBlock, false);
  EXPECT_FALSE(r.ok());
}

TEST(Upsert, FailedDirectoryCreationIsAnError) {
  testing::TempDir dir;
  writeFile(dir.join("file"), "x");
  // A regular file in the parent path makes directory creation fail.
  auto r = Upsert(dir.join("file/sub/.zshrc"), "zsh", kBlock, false);
  EXPECT_FALSE(r.ok());
}

// A write that fails part-way (the file-size limit stops it) leaves the old
// file whole and no temporary file behind.
TEST(WriteStartupFile, FailedWriteLeavesOldFileWhole) {
  testing::TempDir dir;
  std::string path = dir.join(".bashrc");
  std::string original = "export KEEP=1\n# my settings\n";
  writeFile(path, original);
  // A 1 MiB payload against a 4096-byte limit makes the write stop part-way.
  std::string huge(1 << 20, 'x');

  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, going past the limit fails the write instead of killing the test
  // process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  errors::Error err = WriteStartupFile(path, huge);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  // An Error that tests true means the write failed.
  ASSERT_TRUE(err);
  EXPECT_EQ(readFile(path), original);
  // Only the original file may be left in the directory.
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    entries++;
  }
  EXPECT_EQ(entries, 1u);
}

// "two" leads to "a/one", which leads to "../real/rc", resolved against the link's own directory.
// A link to itself must end in an error, not a loop.
TEST(ResolveLinkTarget, FollowsChainsAndRelativeLinks) {
  testing::TempDir dir;
  writeFile(dir.join("real/rc"), "x");
  std::filesystem::create_directories(dir.join("a"));
  ASSERT_EQ(::symlink("../real/rc", dir.join("a/one").c_str()), 0);
  ASSERT_EQ(::symlink("a/one", dir.join("two").c_str()), 0);
  auto r = resolveLinkTarget(dir.join("two"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, dir.join("real/rc"));
  ASSERT_EQ(::symlink("loop", dir.join("loop").c_str()), 0);
  EXPECT_FALSE(resolveLinkTarget(dir.join("loop")).ok());
}

}  // namespace
}  // namespace brinwex::harness

namespace brinwex::harness {
namespace {

// A start-up file its owner made read-only is refused, although replacing it
// by rename would be possible. As root the write runs in a child that drops
// to an unprivileged user first.
TEST(WriteStartupFile, ReadOnlyFileIsRefused) {
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  std::string path = dir.join(".zshrc");
  writeFile(path, "mine\n");
  ::chmod(path.c_str(), 0444);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit code 3 means the privilege drop failed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ::_exit(WriteStartupFile(path, "changed\n") ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // The child exits 0 only when WriteStartupFile returned an error.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
  EXPECT_EQ(readFile(path), "mine\n");
}

// A start-up file with a second hard link (a dotfile kept in two places):
// a replacement would leave the other name with the old text, so the file
// is rewritten in place after its old text was kept next to it.
TEST(WriteStartupFile, HardLinkedFileIsRewrittenInPlace) {
  testing::TempDir dir;
  std::string path = dir.join(".zshrc");
  std::string other = dir.join("dotfiles-zshrc");
  writeFile(path, "export MINE=1\n");
  ::chmod(path.c_str(), 0640);
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  StartupWrite how;
  auto changed = Upsert(path, "zsh", kBlock, false, &how);
  ASSERT_TRUE(changed.ok()) << changed.error().Text();
  EXPECT_TRUE(*changed);
  std::string want = "export MINE=1\n\n" + kBlock + "\n";
  EXPECT_EQ(readFile(path), want);
  EXPECT_EQ(readFile(other), want);
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_mode & 07777, 0640u);

  // The hard-link count takes precedence, and the backup sits beside the file with the old text
  // and the same mode.
  EXPECT_EQ(how.in_place_reason, "it has 2 hard links");
  EXPECT_EQ(how.backup, path + ".brinwex-backup");
  EXPECT_EQ(readFile(how.backup), "export MINE=1\n");
  EXPECT_EQ(modeOf(how.backup), 0640u);
  EXPECT_EQ(how.Note(), "Note: " + path +
                            " was rewritten in place because it has 2 hard links; a copy of its old "
                            "text is in " +
                            path + ".brinwex-backup.");

  // Shorter text: the file is cut to its new length.
  ASSERT_FALSE(WriteStartupFile(other, "x\n", &how));
  EXPECT_EQ(readFile(path), "x\n");
  EXPECT_EQ(readFile(other + ".brinwex-backup"), want);
}

TEST(WriteStartupFile, UsualWriteSaysNothing) {
  testing::TempDir dir;
  std::string path = dir.join(".bashrc");
  writeFile(path, "a\n");
  StartupWrite how;
  // A reason left from an earlier write must be cleared by a usual write, and no backup is made.
  how.in_place_reason = "stale";
  ASSERT_FALSE(WriteStartupFile(path, "b\n", &how));
  EXPECT_EQ(how.in_place_reason, "");
  EXPECT_EQ(how.Note(), "");
  EXPECT_FALSE(std::filesystem::exists(path + ".brinwex-backup"));
}

// More than one link wins over an unwritable directory, and one link with a writable directory
// gives no reason.
TEST(InPlaceReason, Table) {
  struct Case {
    nlink_t links;
    bool dir_writable;
    std::string reason;
  } cases[] = {
      {1, true, ""},
      {2, true, "it has 2 hard links"},
      {3, false, "it has 3 hard links"},
      {1, false, "its directory is not writable"},
  };
  for (const auto& c : cases) {
    // Zero-initialised, since only the mode and link count are set.
    struct stat st {};
    st.st_mode = S_IFREG | 0644;
    st.st_nlink = c.links;
    EXPECT_EQ(inPlaceReason(st, c.dir_writable), c.reason) << c.links << " " << c.dir_writable;
  }
}

// A start-up file that links to /dev/null is refused with the reason: the
// write would "succeed" and keep nothing. /dev/null itself is never replaced.
TEST(WriteStartupFile, LinkToDevNullIsRefusedWithTheReason) {
  testing::TempDir dir;
  std::string path = dir.join(".zshrc");
  ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0);
  auto r = Upsert(path, "zsh", kBlock, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "it leads to /dev/null, which keeps nothing written to it");
  struct stat st;
  // /dev/null must still be a character device afterwards, and the start-up file must still be a
  // link.
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_TRUE(std::filesystem::is_symlink(path));
}

// A home directory the user may not write to, holding a start-up file the
// user may write: no temporary file can be made beside it, so it is
// rewritten in place and its old text kept in $TMPDIR. As root the write
// runs in a child that drops to an unprivileged user first.
TEST(WriteStartupFile, UnwritableDirectoryIsRewrittenInPlace) {
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  std::string home = dir.join("home");
  std::string tmp = dir.join("tmp");
  std::string path = home + "/.zshrc";
  writeFile(path, "mine\n");
  std::filesystem::create_directories(tmp);
  ::chmod(tmp.c_str(), 0777);
  ::chmod(path.c_str(), 0666);
  ::chmod(home.c_str(), 0555);
  std::string out = dir.join("result");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Each check has its own exit code, so the parent's status shows which one failed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    StartupWrite how;
    if (WriteStartupFile(path, "changed\n", &how)) ::_exit(1);
    if (how.in_place_reason != "its directory is not writable") ::_exit(2);
    // The backup goes under TMPDIR with a name built from the file name, leading dot dropped, plus
    // a further suffix.
    if (how.backup.rfind(tmp + "/brinwex-backup-zshrc-", 0) != 0) ::_exit(4);
    if (readFile(how.backup) != "mine\n") ::_exit(5);
    ::_exit(modeOf(how.backup) == 0600 ? 0 : 6);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod(home.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(path), "changed\n");
  EXPECT_EQ(modeOf(path), 0666u);
}

}  // namespace
}  // namespace brinwex::harness
