/*
 * Always yields a usable configuration directory path, trying each source in turn and skipping any
 * that is absent or empty.
 */
#include "cli/configdir.hpp"

#include <cstdlib>

#include "core/base/files.hpp"
#include "core/config/paths.hpp"

namespace brinwex::cli {

std::string resolveConfigDir() {
  if (auto dir = config::ConfigDir(); dir && !dir->empty()) return *dir;
  if (auto dir = config::UserConfigDir(); dir && !dir->empty()) return base::JoinPath(*dir, "brinwex");
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  return base::JoinPath(tmp && *tmp ? tmp : "/tmp", "brinwex");
}

}  // namespace brinwex::cli
