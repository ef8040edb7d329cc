// The one fork-and-execve of platform, shared by Run (a child it waits for)
// and StartDetached (a program that outlives its caller, never this
// process's child). Everything the child needs is prepared before fork;
// between fork and execve only async-signal-safe calls run. execve's
// failure comes back through a close-on-exec pipe, so a program that cannot
// run is an error here ("fork/exec <path>: <errno text>") rather than a
// child that dies at once.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/errors/error.hpp"

namespace brinwex::platform {

struct SpawnSpec {
  std::string path;               // the program, already looked up
  std::vector<std::string> argv;  // argv[0] included
  // The child's environment ("KEY=value"); absent: this process's.
  std::optional<std::vector<std::string>> env;
  // Descriptors of this process that become the child's 0, 1 and 2.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // A session (and so a process group) of its own: signals sent to this
  // process's terminal or group never reach it.
  bool new_session = false;
  // Started through a short-lived intermediate child (a double fork): the
  // program is handed to the system's reaper (init or launchd), which
  // collects its exit, so no thread or zombie of this process waits on it.
  bool orphan = false;
};

// Starts the program and returns its pid once execve has succeeded. A child
// whose execve failed, and an orphan's intermediate child, have been
// collected before Spawn returns.
errors::Result<pid_t> Spawn(const SpawnSpec& spec);

// waitpid, retried when a signal interrupts it.
pid_t WaitPid(pid_t pid, int* status, int flags);

}  // namespace brinwex::platform
