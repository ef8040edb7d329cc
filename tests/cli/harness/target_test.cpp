/*
 * Tests ResolveShellTarget, which picks the start-up file from a list of RcFile entries and
 * returns it paired with whether one was found. envWith builds an Env holding only GOOS and a
 * Getenv backed by a fixed map.
 */
#include <gtest/gtest.h>

#include <map>

#include "cli/harness/block.hpp"

namespace brinwex::harness {
namespace {

using userfiles::RcFile;

Env envWith(const std::string& goos, std::map<std::string, std::string> vars) {
  Env e;
  e.GOOS = goos;
  e.Getenv = [vars](const std::string& n) {
    auto it = vars.find(n);
    return it == vars.end() ? std::string() : it->second;
  };
  return e;
}

// Outside windows, the last path part of SHELL decides, in either case: zsh gives .zshrc, bash
// gives .bashrc, and anything else gives .profile. Earlier directories are ignored, so
// "/zsh/dir/bash" picks .bashrc. A null Getenv acts like an empty SHELL.
TEST(ResolveShellTarget, SystemStartupFiles) {
  auto files = userfiles::rcFilesImpl("/h");
  struct Case {
    std::string shell;
    std::string want;
  };
  std::vector<Case> cases = {
      {"/bin/zsh", "/h/.zshrc"},
      {"/usr/local/bin/fish", "/h/.profile"},
      {"/opt/homebrew/bin/bash", "/h/.bashrc"},
      {"/bin/sh", "/h/.profile"},
      {"", "/h/.profile"},
      {"/usr/bin/ZSH", "/h/.zshrc"},
      {"/zsh/dir/bash", "/h/.bashrc"},
  };
  for (const auto& c : cases) {
    auto [f, ok] = ResolveShellTarget(envWith("darwin", {{"SHELL", c.shell}}), files);
    EXPECT_TRUE(ok) << c.shell;
    EXPECT_EQ(f.Path, c.want) << c.shell;
  }
  Env noGetenv;
  noGetenv.GOOS = "darwin";
  EXPECT_EQ(ResolveShellTarget(noGetenv, files).first.Path, "/h/.profile");
}

// An empty list gives false. With fish and no .profile entry, the bash entry is used. On windows
// SHELL is ignored: "powershell" is preferred, then "powershell-legacy", then the remaining entry.
TEST(ResolveShellTarget, EmptyListAndFallbacks) {
  EXPECT_FALSE(ResolveShellTarget(envWith("darwin", {}), {}).second);
  std::vector<RcFile> onlyBash = {{"bash", "/h/.bashrc"}, {"zsh", "/h/.zshrc"}};
  EXPECT_EQ(ResolveShellTarget(envWith("darwin", {{"SHELL", "/bin/fish"}}), onlyBash).first.Path, "/h/.bashrc");
  std::vector<RcFile> win = {{"zsh", "/z"}, {"powershell-legacy", "/legacy"}, {"powershell", "/ps"}};
  EXPECT_EQ(ResolveShellTarget(envWith("windows", {{"SHELL", "/bin/zsh"}}), win).first.Path, "/ps");
  win.pop_back();
  EXPECT_EQ(ResolveShellTarget(envWith("windows", {}), win).first.Path, "/legacy");
  win.pop_back();
  EXPECT_EQ(ResolveShellTarget(envWith("windows", {}), win).first.Path, "/z");
}

}  // namespace
}  // namespace brinwex::harness
