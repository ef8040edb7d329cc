// Processes as brinwex uses them: PATH look-up with a standard look-up's
// rules, running a tool by argument vector (never through a shell) under a
// context, replacing this process with an agent, starting the service as a
// detached child, and liveness tests. macOS tools (launchctl, security,
// open) are called by name through Run, so tests put recording fakes on PATH.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/env.hpp"
#include "core/errors/error.hpp"

namespace brinwex::platform {

// Looks name up on $PATH. A name holding "/" is checked as it is. Empty and
// relative PATH entries are skipped; a hit must be a regular file with an
// execute bit. Error text: "exec: %q: executable file not found in $PATH".
errors::Result<std::string> LookPath(const std::string& name, const base::Env& env = base::Env::Process());
// The same over an explicit PATH value.
errors::Result<std::string> LookPathIn(const std::string& name, const std::string& path_env);

struct RunOptions {
  // Written to the child's standard input, then closed; absent: /dev/null.
  std::optional<std::string> stdin_data;
  // The child's environment ("KEY=value"); absent: this process's.
  std::optional<std::vector<std::string>> env;
  // Where argv[0] is looked up (its PATH); absent: this process's
  // environment. The child's own environment is `env` above.
  std::optional<base::Env> lookup;
};

struct RunResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // the ending signal, or 0
  std::string out;     // captured standard output
  std::string err;     // captured standard error
};

// Runs argv (argv[0] looked up on PATH unless it holds "/"), waits for it
// and captures both output streams. When ctx ends first the child is killed
// (SIGKILL) and ctx's error is returned. A non-zero exit is not an error.
errors::Result<RunResult> Run(const base::Context& ctx, const std::vector<std::string>& argv,
                              const RunOptions& opts = {});

// Replaces this process with path (execve) after restoring default signal
// dispositions; returns only on failure, with this process's own signal
// handlers and mask back in place.
errors::Error Exec(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env);

// This process's environment as "KEY=value" strings.
std::vector<std::string> Environ();

// Starts argv detached in a new session with its standard streams on
// /dev/null (or on log_path, appended, when given); returns its pid. It is
// not a child of this process (a double fork hands it to the system's
// reaper), so callers neither wait for it nor leave a zombie behind; its
// exit shows as ProcessAlive turning false.
errors::Result<pid_t> StartDetached(const std::vector<std::string>& argv,
                                    const std::optional<std::string>& log_path = std::nullopt);

// True when a process with pid runs: signal 0 succeeds (or fails with
// EPERM) and it is not a zombie waiting to be collected.
bool ProcessAlive(pid_t pid);

// The executable path of a running process (/proc/<pid>/exe on Linux,
// proc_pidpath on macOS).
errors::Result<std::string> ExecutablePath(pid_t pid);

}  // namespace brinwex::platform
