/*
 * Works out where brinwex keeps its configuration, from an environment passed in so tests can
 * supply their own. ConfigDir and UserConfigDir each report why they could not produce a path.
 * ResolveConfigDir tries ConfigDir, then UserConfigDir plus "brinwex", then the temporary
 * directory plus "brinwex", so it always returns a path. Only that last, shared location is
 * checked with EnsurePrivateDir before use.
 */
#include "core/config/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/files.hpp"
#include "core/base/platform.hpp"
#include "core/base/text.hpp"

namespace brinwex::config {

errors::Result<std::string> UserHomeDir(const base::Env& env) {
  std::string home = env.Get("HOME");
  if (home.empty()) return errors::Error::New("$HOME is not defined");
  return home;
}

errors::Result<std::string> UserConfigDir(const base::Env& env) {
#if defined(BRINWEX_OS_MACOS)
  auto home = UserHomeDir(env);
  if (!home) return home.error();
  return base::JoinPath(*home, "Library/Application Support");
#else
  std::string xdg = env.Get("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    // A relative value is an error, not a fallback to ~/.config, so ResolveConfigDir moves on to
    // the temporary directory.
    if (xdg[0] != '/') return errors::Error::New("path in $XDG_CONFIG_HOME is relative");
    return xdg;
  }
  auto home = UserHomeDir(env);
  // The HOME error is replaced because both variables have been consulted by now.
  if (!home) return errors::Error::New("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return base::JoinPath(*home, ".config");
#endif
}

errors::Result<std::string> ConfigDir(const base::Env& env) {
  if (std::string dir = env.Get("BRINWEX_CONFIG_DIR"); !dir.empty()) return dir;
  auto home = UserHomeDir(env);
  if (!home) return errors::Error::Wrap("config: home dir", home.error());
  // HOME=/Users/a gives "/Users/a/Library/Application Support/brinwex" on every platform, not only
  // macOS.
  return base::JoinPath(base::JoinPath(base::JoinPath(*home, "Library"), "Application Support"), "brinwex");
}

std::string TempDir(const base::Env& env) {
  std::string tmp = env.Get("TMPDIR");
  return tmp.empty() ? "/tmp" : tmp;
}

ResolvedConfigDir ResolveConfigDir(const base::Env& env) {
  if (auto dir = ConfigDir(env); dir && !dir->empty()) return {*dir, {}};
  // This is reached only when BRINWEX_CONFIG_DIR and HOME are both unset or empty. Off macOS,
  // XDG_CONFIG_HOME=/x still yields "/x/brinwex".
  if (auto dir = UserConfigDir(env); dir && !dir->empty()) return {base::JoinPath(*dir, "brinwex"), {}};
  ResolvedConfigDir shared{base::JoinPath(TempDir(env), "brinwex"), {}};
  shared.refused = EnsurePrivateDir(shared.path);
  return shared;
}

errors::Error EnsurePrivateDir(const std::string& dir) {
  auto refuse = [&](const std::string& why) { return errors::Error::New("config: " + base::Quote(dir) + ": " + why); };
  struct stat st;
  // lstat does not follow a symbolic link, so a link at dir is refused below instead of being
  // followed.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return refuse(base::ErrnoText(errno));
    if (auto err = base::MkdirAll(dir, 0700)) return errors::Error::Wrap("config: create " + base::Quote(dir), err);
    // The directory is stat'ed again after creation so the checks below apply to what exists now.
    if (::lstat(dir.c_str(), &st) != 0) return refuse(base::ErrnoText(errno));
  }
  if (S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return refuse("is not a directory");
  if (st.st_uid != ::geteuid()) return refuse("belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  // 022 is the group and other write bits.
  if ((st.st_mode & 022) != 0) return refuse("is writable by other users");
  return {};
}

}  // namespace brinwex::config
