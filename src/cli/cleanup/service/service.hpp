// The clean-up step for the service's launch agent: boots it out of the
// user's launchd domain through `launchctl` (run by name from PATH) and
// deletes its property list. Problems become error texts; a refused bootout
// (service not loaded) is tolerated and counted as such, never as success.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/cleanup/options/options.hpp"
#include "cli/userfiles/userfiles.hpp"
#include "core/base/context.hpp"
#include "core/base/env.hpp"
#include "core/errors/error.hpp"

namespace brinwex::cleanup::service {

// Runs one external command. The error is the command's real outcome
// (failed start, non-zero exit, cancelled context) whatever allowFail says;
// allowFail tells the caller to tolerate it rather than report it.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual errors::Error Run(const base::Context& ctx, bool allowFail, const std::string& name,
                            const std::vector<std::string>& args) = 0;
};

// Runs the program from PATH bound to ctx (cancelling ctx kills it),
// discarding its output.
class ExecRunner : public Runner {
 public:
  // Programs are looked up on the PATH of env.
  explicit ExecRunner(base::Env env = base::Env::Process()) : env_(std::move(env)) {}
  errors::Error Run(const base::Context& ctx, bool allowFail, const std::string& name,
                    const std::vector<std::string>& args) override;

 private:
  base::Env env_;
};

std::unique_ptr<Runner> NewExecRunner();

// The launchd domain the agent lives in: "gui/<uid>", the per-user domain
// into which the service restart bootstraps it. (A terminal on macOS sets
// no DISPLAY, and a per-user agent is never in "system", so neither
// DISPLAY nor SSH_CLIENT chooses the domain.)
std::string LaunchdTarget();
// The agent in that domain, as bootout names it: "gui/<uid>/ai.brinwex.daemon".
std::string AgentTarget();

struct UnregisterResult {
  bool Removed = false;
  int64_t Succeeded = 0;
  int64_t FailedAllowed = 0;
  bool Skipped = false;
  std::vector<std::string> Errors;
};

UnregisterResult Unregister(const base::Context& ctx, const Options& opts, const userfiles::Resolver& resolver,
                            Runner& runner);

}  // namespace brinwex::cleanup::service
