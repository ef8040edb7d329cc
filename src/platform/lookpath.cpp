/*
 * Finds an executable the way a PATH search does. A name containing a slash is tested directly;
 * otherwise each absolute PATH entry is joined with the name, in order, and the first regular file
 * with any execute bit wins. LookPath only reads PATH from the given environment and hands it to
 * LookPathIn.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "platform/process.hpp"

namespace brinwex::platform {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  // Any of the owner, group or other execute bits counts, and stat follows symlinks, so a link to
  // an executable qualifies.
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

errors::Error NotFound(const std::string& name) {
  return errors::Error::New("exec: " + base::Quote(name) + ": executable file not found in $PATH");
}

}  // namespace

errors::Result<std::string> LookPathIn(const std::string& name, const std::string& path_env) {
  // An empty name gets the not-found error instead of a search.
  if (name.empty()) return NotFound(name);
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return errors::Error::New("exec: " + base::Quote(name) + ": not an executable file");
  }
  size_t start = 0;
  // The <= also visits the entry after a final colon: "/bin:" yields "/bin", then "" (skipped).
  while (start <= path_env.size()) {
    size_t end = path_env.find(':', start);
    if (end == std::string::npos) end = path_env.size();
    std::string dir = path_env.substr(start, end - start);
    start = end + 1;
    // Empty and relative entries would search the current directory.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = base::JoinPath(dir, name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return NotFound(name);
}

errors::Result<std::string> LookPath(const std::string& name, const base::Env& env) {
  return LookPathIn(name, env.Get("PATH"));
}

}  // namespace brinwex::platform
