/*
 * Chooses which of the given start-up files gets the managed block by matching each file's Shell
 * field against the platform or $SHELL; firstWithShell returns the earliest match in list order.
 */
#include <algorithm>
#include <cctype>

#include "cli/harness/block.hpp"
#include "core/base/files.hpp"

namespace brinwex::harness {

using userfiles::RcFile;

namespace {

const RcFile* firstWithShell(const std::vector<RcFile>& files, const std::string& shell) {
  for (const auto& f : files) {
    if (f.Shell == shell) return &f;
  }
  return nullptr;
}

}  // namespace

std::pair<RcFile, bool> ResolveShellTarget(const Env& env, const std::vector<RcFile>& files) {
  if (files.empty()) return {RcFile{}, false};
  if (env.GOOS == "windows") {
    if (const RcFile* f = firstWithShell(files, "powershell")) return {*f, true};
    if (const RcFile* f = firstWithShell(files, "powershell-legacy")) return {*f, true};
    return {files.front(), true};
  }
  std::string shell = env.getenv("SHELL");
  std::string base = base::BaseName(shell);
  // The base name is lower-cased and searched for substrings, so "/usr/local/bin/Zsh" and
  // "zsh-5.9" both select "zsh"; zsh is tested before fish and bash.
  std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string name;
  if (base.find("zsh") != std::string::npos)
    name = "zsh";
  else if (base.find("fish") != std::string::npos)
    name = "fish";
  else if (base.find("bash") != std::string::npos)
    name = "bash";
  if (!name.empty()) {
    if (const RcFile* f = firstWithShell(files, name)) return {*f, true};
  }
  // An unknown or unmatched shell falls back to a "profile" entry, then to the first file.
  if (const RcFile* f = firstWithShell(files, "profile")) return {*f, true};
  return {files.front(), true};
}

}  // namespace brinwex::harness
