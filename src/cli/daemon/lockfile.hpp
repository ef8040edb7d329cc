// The service's lock file "brinwexd.lock" as the daemon commands read it:
// at least three lines, the first the service's process id in decimal.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/errors/error.hpp"

namespace brinwex::daemon {

struct LockInfo {
  pid_t pid = 0;
  std::string second;  // the second and third parts, kept for callers
  std::string third;
};

// Reads path. Trailing line feeds are removed, then the text is split at its
// first two line feeds; fewer than three parts: "malformed lock file"; a
// first part that is not a decimal number: "malformed PID in lock file: %w".
// A read failure comes back unchanged.
errors::Result<LockInfo> readLockFile(const std::string& path);

}  // namespace brinwex::daemon
