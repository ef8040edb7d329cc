// Where brinwex keeps its files and where brinwexd publishes its own, from
// an environment that tests pass in (the process's own by default).
// ConfigDir is the directory itself: BRINWEX_CONFIG_DIR, else
// ~/Library/Application Support/brinwex; it never creates the directory and
// knows no fallback. ResolveConfigDir adds the fallbacks of the commands
// that must not fail.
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

// ConfigDir when it yields a path, else the user configuration directory
// plus "brinwex", else TempDir() plus "brinwex". Never fails.
std::string ResolveConfigDir(const base::Env& env = base::Env::Process());

}  // namespace brinwex::config
