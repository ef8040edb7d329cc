// Where brinwex keeps its files and where brinwexd publishes its own, from
// an environment that tests pass in (the process's own by default).
// ConfigDir is the directory itself: BRINWEX_CONFIG_DIR, else
// ~/Library/Application Support/brinwex; it never creates the directory and
// knows no fallback. ResolveConfigDir adds the fallbacks of the commands
// that must not fail, and refuses a shared one that is not this user's.
#pragma once

#include <string>

#include "core/base/env.hpp"
#include "core/errors/error.hpp"

namespace brinwex::config {

// The directory, or "config: home dir: <cause>" when HOME is unknown.
errors::Result<std::string> ConfigDir(const base::Env& env = base::Env::Process());

// The user's home directory from HOME ("$HOME is not defined" when unset or empty).
errors::Result<std::string> UserHomeDir(const base::Env& env = base::Env::Process());

// The platform's per-user configuration directory (macOS: ~/Library/Application
// Support; elsewhere $XDG_CONFIG_HOME or ~/.config).
errors::Result<std::string> UserConfigDir(const base::Env& env = base::Env::Process());

// $TMPDIR when set and not empty, else "/tmp".
std::string TempDir(const base::Env& env = base::Env::Process());

struct ResolvedConfigDir {
  std::string path;
  // Set when path is the shared fallback under the temporary directory and
  // EnsurePrivateDir refused it: nothing may be read from or written there.
  errors::Error refused;
};

// ConfigDir when it yields a path, else the user configuration directory
// plus "brinwex", else TempDir() plus "brinwex". Never fails. The last one
// lies where every user may create entries, so it is claimed with
// EnsurePrivateDir first and comes back refused when it is not ours.
ResolvedConfigDir ResolveConfigDir(const base::Env& env = base::Env::Process());

// Creates dir (and missing parents) with mode 0700 when it does not exist.
// An existing dir must be a directory, not a symbolic link, owned by this
// user and writable by nobody else; otherwise "config: "<dir>": <why>".
errors::Error EnsurePrivateDir(const std::string& dir);

}  // namespace brinwex::config
