#include "core/config/paths.hpp"

#include <cstdlib>

#include "core/base/files.hpp"

namespace brinwex::config {

errors::Result<std::string> UserHomeDir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return errors::Error::New("$HOME is not defined");
  return std::string(home);
}

errors::Result<std::string> UserConfigDir() {
#if defined(__APPLE__)
  auto home = UserHomeDir();
  if (!home) return home.error();
  return base::JoinPath(*home, "Library/Application Support");
#else
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) {
    if (xdg[0] != '/') return errors::Error::New("path in $XDG_CONFIG_HOME is relative");
    return std::string(xdg);
  }
  auto home = UserHomeDir();
  if (!home) return errors::Error::New("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return base::JoinPath(*home, ".config");
#endif
}

errors::Result<std::string> ConfigDir() {
  const char* override_dir = std::getenv("BRINWEX_CONFIG_DIR");
  if (override_dir && *override_dir) return std::string(override_dir);
  auto home = UserHomeDir();
  if (!home) return errors::Error::Wrap("config: home dir", home.error());
  return base::JoinPath(base::JoinPath(base::JoinPath(*home, "Library"), "Application Support"), "brinwex");
}

}  // namespace brinwex::config
