#include "core/config/paths.hpp"

#include "core/base/files.hpp"

namespace brinwex::config {

errors::Result<std::string> UserHomeDir(const base::Env& env) {
  std::string home = env.Get("HOME");
  if (home.empty()) return errors::Error::New("$HOME is not defined");
  return home;
}

errors::Result<std::string> UserConfigDir(const base::Env& env) {
#if defined(__APPLE__)
  auto home = UserHomeDir(env);
  if (!home) return home.error();
  return base::JoinPath(*home, "Library/Application Support");
#else
  std::string xdg = env.Get("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    if (xdg[0] != '/') return errors::Error::New("path in $XDG_CONFIG_HOME is relative");
    return xdg;
  }
  auto home = UserHomeDir(env);
  if (!home) return errors::Error::New("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return base::JoinPath(*home, ".config");
#endif
}

errors::Result<std::string> ConfigDir(const base::Env& env) {
  if (std::string dir = env.Get("BRINWEX_CONFIG_DIR"); !dir.empty()) return dir;
  auto home = UserHomeDir(env);
  if (!home) return errors::Error::Wrap("config: home dir", home.error());
  return base::JoinPath(base::JoinPath(base::JoinPath(*home, "Library"), "Application Support"), "brinwex");
}

std::string TempDir(const base::Env& env) {
  std::string tmp = env.Get("TMPDIR");
  return tmp.empty() ? "/tmp" : tmp;
}

std::string ResolveConfigDir(const base::Env& env) {
  if (auto dir = ConfigDir(env); dir && !dir->empty()) return *dir;
  if (auto dir = UserConfigDir(env); dir && !dir->empty()) return base::JoinPath(*dir, "brinwex");
  return base::JoinPath(TempDir(env), "brinwex");
}

}  // namespace brinwex::config
