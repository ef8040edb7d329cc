// What another process is running, for callers that must confirm a process
// id before they signal it: its argument vector as the kernel keeps it
// (/proc/<pid>/cmdline on Linux, KERN_PROCARGS2 on macOS). The executable's
// own path is platform::ExecutablePath in process.hpp.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/errors/error.hpp"

namespace brinwex::platform {

// The argument vector the process was started with (argv[0] first); an
// error when the process is gone or may not be inspected.
errors::Result<std::vector<std::string>> CommandLine(pid_t pid);

// True when pid has ended and waits to be collected by its parent (a
// zombie): it still answers signal 0 but runs nothing. False for a running
// process, for one that is gone and when the state cannot be read.
bool IsZombie(pid_t pid);

}  // namespace brinwex::platform
