// Every file and directory that setup and uninstall touch: the shell
// start-up files in the home directory, the launch agent's property list and
// the user-data files of the configuration directory. Only NewResolver can
// fail (no home directory).
#pragma once

#include <string>
#include <vector>

#include "core/base/env.hpp"
#include "core/errors/error.hpp"

namespace brinwex::userfiles {

// One shell start-up file: its shell kind ("zsh", "bash", "profile",
// "bash-profile") and its path.
struct RcFile {
  std::string Shell;
  std::string Path;
};

// The start-up files under home, in the order zsh, bash, profile, bash-profile.
std::vector<RcFile> rcFilesImpl(const std::string& home);

class Resolver {
 public:
  Resolver(std::string home, std::string configDirOverride = {})
      : home_(std::move(home)), configDirOverride_(std::move(configDirOverride)) {}

  const std::string& Home() const { return home_; }
  void SetConfigDirOverride(std::string dir) { configDirOverride_ = std::move(dir); }

  // The override when set, else Library/Application Support/brinwex under home.
  std::string ConfigDir() const;
  std::string AuthFile() const;
  std::string ConfigToml() const;
  std::string LockFile() const;
  std::string CleanupLockFile() const;
  std::string LogsDir() const;
  std::string CacheDir() const;
  // Library/LaunchAgents/ai.brinwex.daemon.plist under home, whatever the override.
  std::string LaunchAgentPlist() const;

  std::vector<std::string> UserDataFileTargets() const;
  std::vector<std::string> UserDataDirTargets() const;
  std::vector<RcFile> RcFiles() const { return rcFilesImpl(home_); }

 private:
  std::string home_;
  std::string configDirOverride_;
};

// A resolver for the current user; "paths: resolve HOME: <cause>" when the
// home directory cannot be determined.
errors::Result<Resolver> NewResolver(const base::Env& env = base::Env::Process());

}  // namespace brinwex::userfiles
