/*
 * Tests removeBlocks and Remove, which strip the managed shell-startup block that harness::Upsert
 * writes. The table covers where a block sits among user lines, which single blank line leaves
 * with it, and unmatched begin or end fences. It also checks that POSIX and PowerShell blocks are
 * told apart by the shell name. File tests cover the setup-then-removal round trip, dry runs,
 * missing and unreadable files, and a symlinked rc file keeping its link and mode.
 */
#include "cli/cleanup/rcedit/rcedit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cli/harness/block.hpp"
#include "support/temp_dir.hpp"

namespace brinwex::cleanup::rcedit {
namespace {

using testing::readFile;
using testing::writeFile;

// Blocks are built by the same harness function setup uses. B and E are the bare fence lines for
// building orphan and stray cases.
const std::string kBlock = harness::BuildBlock("zsh", 7878, {"claude-code", "codex"});
const std::string kPSBlock = harness::BuildBlock("powershell", 7878, {"codex"});
const std::string B = "# >>> @brinwexai/brinwex begin (managed)";
const std::string E = "# <<< @brinwexai/brinwex end (managed)";

TEST(RemoveBlocks, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::string shell;
    std::string want;
  };
  // Only one blank line before a block goes with it: "a\n\n\n" plus a block leaves "a\n\n". A
  // begin fence followed by another begin is left as user text, and only the complete block is
  // removed. Fences still match with trailing spaces, tabs or CR.
  std::vector<Case> cases = {
      {"no block", "a\nb\n", "zsh", "a\nb\n"},
      {"block alone", kBlock + "\n", "zsh", ""},
      {"setup layout", "a\n\n" + kBlock + "\n", "zsh", "a\n"},
      {"block between lines keeps them apart", "a\n" + kBlock + "\nb\n", "zsh", "a\nb\n"},
      {"block at end without newline", "a\n" + kBlock, "zsh", "a\n"},
      {"block followed by user lines", "a\n\n" + kBlock + "\nb\n", "zsh", "a\nb\n"},
      {"block at start followed by text", kBlock + "\nb\n", "zsh", "b\n"},
      {"only the one separating empty line goes", "a\n\n\n" + kBlock + "\n", "zsh", "a\n\n"},
      {"two blocks in one pass", "a\n\n" + kBlock + "\nmid\n\n" + kBlock + "\n", "bash", "a\nmid\n"},
      {"orphan begin keeps user text", B + "\nmine\n" + kBlock + "\ntail\n", "zsh", B + "\nmine\ntail\n"},
      {"orphan begin alone", "a\n" + B + "\nmine\n", "zsh", "a\n" + B + "\nmine\n"},
      {"stray end fence stays", E + "\nmine\n", "zsh", E + "\nmine\n"},
      {"powershell block untouched by plain fences", kPSBlock + "\nx\n", "zsh", kPSBlock + "\nx\n"},
      {"posix block untouched by powershell fences", kBlock + "\nx\n", "powershell", kBlock + "\nx\n"},
      {"powershell block removed", "x\n\n" + kPSBlock + "\n", "powershell-legacy", "x\n"},
      {"mixed: only the posix block goes", kPSBlock + "\nuser\n\n" + kBlock + "\n", "profile", kPSBlock + "\nuser\n"},
      {"fences with trailing blanks and CR", "a\n\n" + B + " \r\nexport OLD=1\n" + E + "\t\r\nb\n", "zsh", "a\nb\n"},
  };
  // removeBlocks works on the text alone and touches no file.
  for (const auto& c : cases) EXPECT_EQ(removeBlocks(c.text, c.shell), c.want) << c.name;
}

// Setup then removal gives back the earlier text byte for byte; a text
// without a final newline gets the one setup added.
TEST(Remove, RoundTripWithUpsert) {
  // Pairs of text before setup and after removal. They are equal except that text without a final
  // newline keeps the newline setup added.
  std::vector<std::pair<std::string, std::string>> layouts = {
      {"", ""},
      {"\n", "\n"},
      {"export A=1\n", "export A=1\n"},
      {"export A=1\n\n", "export A=1\n\n"},
      {"# comment\nexport A=1\n\n\nalias x=y\n", "# comment\nexport A=1\n\n\nalias x=y\n"},
      {"export A=1", "export A=1\n"},
      {"   \n\t\n", "   \n\t\n"},
      {B + "\nuser text after a stray fence\n", B + "\nuser text after a stray fence\n"},
  };
  for (const auto& [before, after] : layouts) {
    for (const char* shell : {"zsh", "bash", "profile", "bash-profile"}) {
      testing::TempDir dir;
      std::string path = dir.join("rc");
      writeFile(path, before);
      // The second Upsert replaces the first block in place, so removal finds exactly one block to
      // take out.
      ASSERT_TRUE(*harness::Upsert(path, shell, harness::BuildBlock(shell, 7878, {"claude-code", "codex"}), false));
      // A second setup with another port replaces the block in place.
      ASSERT_TRUE(*harness::Upsert(path, shell, harness::BuildBlock(shell, 9000, {"codex"}), false));
      auto changed = Remove(path, shell, false);
      ASSERT_TRUE(changed.ok());
      EXPECT_TRUE(*changed);
      EXPECT_EQ(readFile(path), after) << "before: " << before;
    }
  }
}

TEST(Remove, MissingFileUnchanged) {
  testing::TempDir dir;
  // A missing file is not an error: it reports no change and the file is not created.
  auto r = Remove(dir.join("nope"), "zsh", false);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_FALSE(std::filesystem::exists(dir.join("nope")));
}

TEST(Remove, DryRunReportsWithoutWriting) {
  testing::TempDir dir;
  std::string path = dir.join("rc");
  std::string text = "a\n\n" + kBlock + "\n";
  writeFile(path, text);
  // A dry run still reports that the block would go, but the file keeps its text.
  auto r = Remove(path, "zsh", true);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  EXPECT_EQ(readFile(path), text);
}

TEST(Remove, KeepsModeAndSymlink) {
  testing::TempDir dir;
  std::string target = dir.join("dotfiles/bashrc");
  writeFile(target, "a\n\n" + kBlock + "\n");
  ::chmod(target.c_str(), 0640);
  std::string link = dir.join(".bashrc");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Removal through the link rewrites the target; the link stays a link and the target keeps mode
  // 0640.
  ASSERT_TRUE(*Remove(link, "bash", false));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(target), "a\n");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Remove, ReadErrorIsReported) {
  testing::TempDir dir;
  // A directory at the path cannot be read, so Remove returns an error.
  std::filesystem::create_directories(dir.join("rc"));
  EXPECT_FALSE(Remove(dir.join("rc"), "zsh", false).ok());
}

}  // namespace
}  // namespace brinwex::cleanup::rcedit
