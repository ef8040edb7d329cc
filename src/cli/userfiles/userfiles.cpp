/*
 * Builds every path from two strings, home and an optional configuration-directory override. Each
 * configuration-directory path is recomputed through ConfigDir on every call, so a later
 * SetConfigDirOverride moves all of them at once, while the shell start-up files and the launch
 * agent property list stay under home.
 */
#include "cli/userfiles/userfiles.hpp"

#include "core/base/files.hpp"
#include "core/config/paths.hpp"
#include "platform/launchagent.hpp"

namespace brinwex::userfiles {

using base::JoinPath;

std::vector<RcFile> rcFilesImpl(const std::string& home) {
  return {
      {"zsh", JoinPath(home, ".zshrc")},
      {"bash", JoinPath(home, ".bashrc")},
      {"profile", JoinPath(home, ".profile")},
      {"bash-profile", JoinPath(home, ".bash_profile")},
  };
}

std::string Resolver::ConfigDir() const {
  // An empty override counts as unset, so SetConfigDirOverride with an empty string brings back
  // the home default.
  if (!configDirOverride_.empty()) return configDirOverride_;
  return JoinPath(home_, "Library/Application Support/brinwex");
}

std::string Resolver::AuthFile() const { return JoinPath(ConfigDir(), "auth.json"); }
std::string Resolver::ConfigToml() const { return JoinPath(ConfigDir(), "config.toml"); }
std::string Resolver::LockFile() const { return JoinPath(ConfigDir(), "brinwexd.lock"); }
std::string Resolver::CleanupLockFile() const { return JoinPath(ConfigDir(), "cleanup.lock"); }
std::string Resolver::LogsDir() const { return JoinPath(ConfigDir(), "logs"); }
std::string Resolver::CacheDir() const { return JoinPath(ConfigDir(), "cache"); }

std::string Resolver::LaunchAgentPlist() const {
  return JoinPath(home_, platform::LaunchAgentPlist());
}

std::vector<std::string> Resolver::UserDataFileTargets() const {
  std::vector<std::string> out;
  // Nine names under the configuration directory, including the log, socket and cache files that
  // no single accessor above returns.
  for (const char* name : {"auth.json", "config.toml", "brinwexd.lock", "cleanup.lock", "brinwex-tui.log",
                           "brinwexd.log", "brinwexd.sock", "brinwexd.sock.path", "stats.cache"}) {
    out.push_back(JoinPath(ConfigDir(), name));
  }
  return out;
}

std::vector<std::string> Resolver::UserDataDirTargets() const { return {LogsDir(), CacheDir()}; }

errors::Result<Resolver> NewResolver(const base::Env& env) {
  auto home = config::UserHomeDir(env);
  // No home means no resolver, because every path depends on it.
  if (!home) return errors::Error::Wrap("paths: resolve HOME", home.error());
  return Resolver(*home);
}

}  // namespace brinwex::userfiles
