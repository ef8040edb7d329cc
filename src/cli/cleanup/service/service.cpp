/*
 * Handles the launch agent. ExecRunner turns a command into an error on a failed start, a signal
 * or a non-zero exit. Unregister uses it for an optional bootout, then deletes the property list
 * and counts each outcome.
 */
#include "cli/cleanup/service/service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/files.hpp"
#include "platform/launchagent.hpp"
#include "platform/process.hpp"

namespace brinwex::cleanup::service {

errors::Error ExecRunner::Run(const base::Context& ctx, bool, const std::string& name,
                              const std::vector<std::string>& args) {
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions opts;
  opts.lookup = env_;
  auto res = platform::Run(ctx, argv, opts);
  if (!res) return res.error();
  // The signal is checked first, so a child killed by a cancelled context reports the signal, not
  // an exit code.
  if (res->signal != 0) return errors::Error::New(name + ": signal: " + std::to_string(res->signal));
  if (res->exit_code != 0) return errors::Error::New(name + ": exit status " + std::to_string(res->exit_code));
  return {};
}

std::unique_ptr<Runner> NewExecRunner() { return std::make_unique<ExecRunner>(); }

std::string LaunchdTarget() { return platform::LaunchdDomain(::getuid()); }

std::string AgentTarget() { return platform::LaunchAgentTarget(::getuid()); }

UnregisterResult Unregister(const base::Context& ctx, const Options& opts, const userfiles::Resolver& resolver,
                            Runner& runner) {
  UnregisterResult out;
  const std::string plist = resolver.LaunchAgentPlist();
  struct stat st;
  // Only a definite ENOENT skips the step; any other lstat failure still goes on to bootout and
  // unlink, where the problem surfaces.
  if (::lstat(plist.c_str(), &st) != 0 && errno == ENOENT) {
    out.Skipped = true;
    return out;
  }
  // A dry run stops here with nothing run or removed, leaving Skipped false.
  if (opts.DryRun) return out;
  if (opts.UnloadService) {
    auto err = runner.Run(ctx, true, "launchctl", {"bootout", AgentTarget()});
    if (err)
      out.FailedAllowed++;
    else
      out.Succeeded++;
  }
  // ENOENT here means the file went away after the lstat, so it is neither removed nor an error.
  if (::unlink(plist.c_str()) == 0) {
    out.Removed = true;
  } else if (errno != ENOENT) {
    out.Errors.push_back("service-darwin: remove " + plist + ": " + base::ErrnoText(errno));
  }
  return out;
}

}  // namespace brinwex::cleanup::service
