// Where brinwex keeps its files and where brinwexd publishes its own:
// BRINWEX_CONFIG_DIR, else ~/Library/Application Support/brinwex. Never
// creates the directory and knows no fallback; callers that must not fail
// add their own.
#pragma once

#include <string>

#include "core/errors/error.hpp"

namespace brinwex::config {

// The directory, or "config: home dir: <cause>" when HOME is unknown.
errors::Result<std::string> ConfigDir();

// The user's home directory from HOME ("$HOME is not defined" when unset or empty).
errors::Result<std::string> UserHomeDir();

// The platform's per-user configuration directory (macOS: ~/Library/Application
// Support; elsewhere $XDG_CONFIG_HOME or ~/.config).
errors::Result<std::string> UserConfigDir();

}  // namespace brinwex::config
