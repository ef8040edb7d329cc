/*
 * Builds and runs the launchctl sequence that restarts the per-user agent. restartDaemonCmds turns
 * a RestartEnv into four steps: bootout, bootstrap, enable and kickstart. restartDaemon walks them
 * in order under one overall-timeout context, handing each to runRestartStep, which either runs
 * the command under a per-step limit or starts it detached. Each step's flags decide whether a
 * failure stops the walk. The same context covers every step and is cancelled on every exit path.
 * It also screens link URLs and passes accepted ones to "open".
 */
#include "ui/app/restart.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/launchagent.hpp"
#include "platform/process.hpp"

namespace brinwex::app {
namespace {

// Space-separated inside brackets, e.g. {"bootout","gui/501/x"} gives "[bootout gui/501/x]"; no
// args gives "[]".
std::string joinArgs(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out + "]";
}

// Waits for d, or until ctx ends; returns ctx's error then.
errors::Error pause(const base::Context& ctx, std::chrono::milliseconds d) { return ctx.Sleep(d); }

}  // namespace

std::string describeRestartStep(const RestartCmd& step) {
  return "restart-daemon: " + step.cmd + " " + joinArgs(step.args);
}

RestartEnv currentRestartEnv(const base::Env& env) {
  return RestartEnv{static_cast<unsigned>(::getuid()), env.Get("HOME"), env};
}

std::vector<RestartCmd> restartDaemonCmds(const RestartEnv& env) {
  const std::string domain = platform::LaunchdDomain(env.uid);
  const std::string target = platform::LaunchAgentTarget(env.uid);
  std::string home = env.home;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const std::string plist = home + "/" + platform::LaunchAgentPlist();

  std::vector<RestartCmd> cmds;
  cmds.push_back({"launchctl", {"bootout", target}, true, std::chrono::milliseconds(1000), false, false, {}});
  RestartCmd bootstrap{"launchctl", {"bootstrap", domain, plist}, true, {}, false, false, {}};
  // The refused step keeps the bare plist name so describeRestartStep still shows it. It has
  // allowFail set, so the sequence goes on to enable and kickstart.
  if (env.home.empty() || env.home.front() != '/') {
    bootstrap.args = {"bootstrap", domain, platform::LaunchAgentPlist()};
    bootstrap.refused = errors::Error::New(
        "HOME is not an absolute path; not loading a property list relative to "
        "the working directory");
  }
  cmds.push_back(std::move(bootstrap));
  cmds.push_back({"launchctl", {"enable", target}, true, {}, false, false, {}});
  // The only step whose failure ends the sequence; it runs detached, so its success means only
  // that it started.
  cmds.push_back({"launchctl", {"kickstart", "-k", target}, false, {}, false, true, {}});
  return cmds;
}

errors::Error runRestartStep(const base::Context& ctx, const RestartCmd& step, const RestartTiming& timing,
                             const base::Env& env) {
  // The refusal wins over an already-ended context, so a refused step always reports its own
  // reason.
  if (step.refused) return step.refused;
  if (auto err = ctx.Err()) return err;
  std::vector<std::string> argv{step.cmd};
  argv.insert(argv.end(), step.args.begin(), step.args.end());
  if (step.fireAndForget) {
    // A session (and so a process group) of its own: the dashboard's
    // terminal signals do not reach it, and it outlives the restart. It is
    // not our child, so nothing here waits to collect it.
    auto path = platform::LookPath(step.cmd, env);
    if (!path.ok()) return path.error();
    argv[0] = *path;
    auto pid = platform::StartDetached(argv);
    if (!pid.ok()) return pid.error();
    return {};
  }
  // Derived from ctx, so a step gets the smaller of timing.step and what is left of the overall
  // limit.
  auto stepCtx = base::Context::WithTimeout(ctx, timing.step);
  platform::RunOptions opts;
  opts.lookup = env;
  auto res = platform::Run(stepCtx, argv, opts);
  stepCtx.Cancel();
  if (!res.ok()) return res.error();
  // A signal is checked before the exit code, since a killed process has no meaningful exit
  // status.
  if (res->signal != 0) return errors::Error::New("signal: killed");
  if (res->exit_code != 0) return errors::Error::New("exit status " + std::to_string(res->exit_code));
  return {};
}

errors::Error restartDaemon(const base::Context& caller, const RestartEnv& env, const RestartTiming& timing) {
  const auto cmds = restartDaemonCmds(env);
  auto ctx = base::Context::WithTimeout(caller, timing.overall);
  errors::Error result;
  for (const auto& step : cmds) {
    // An allowed failure is recorded in result, but any later step that succeeds clears it. The
    // returned error is therefore that of the last step only.
    if (auto err = runRestartStep(ctx, step, timing, env.env)) {
      result = errors::Error::Wrapping(describeRestartStep(step) + ": " + err.Text(), err);
      if (!step.allowFail) {
        if (!step.retryOnFail) {
          ctx.Cancel();
          return result;
        }
        // pause fails once ctx ends, and the first failure is returned without a second attempt.
        if (pause(ctx, timing.retryPause)) {
          ctx.Cancel();
          return result;
        }
        if (auto again = runRestartStep(ctx, step, timing, env.env)) {
          ctx.Cancel();
          return errors::Error::Wrapping(describeRestartStep(step) + " (after retry): " + again.Text(), again);
        }
        result = {};
      }
    } else {
      result = {};
    }
    // The post-step pause happens even after an allowed failure, e.g. bootout of an agent that was
    // not loaded still waits 1000 ms.
    if (step.postDelay.count() > 0 && pause(ctx, step.postDelay)) {
      ctx.Cancel();
      return result;
    }
  }
  ctx.Cancel();
  return result;
}

errors::Error RestartDaemon(const base::Context& ctx) { return restartDaemon(ctx, currentRestartEnv()); }

std::optional<std::string> linkRefusal(const std::string& url) {
  static constexpr std::string_view kScheme = "https://";
  bool control = false;
  bool space = false;
  for (unsigned char c : url) {
    if (c == ' ') {
      space = true;
    } else if (c < 0x20 || c == 0x7f) {
      control = true;
    }
  }
  if (url.size() <= kScheme.size() || url.compare(0, kScheme.size(), kScheme) != 0) {
    return "Refusing to open a link that is not https://";
  }
  if (control) return "Refusing to open a link with control characters in it";
  if (space) return "Refusing to open a link with spaces in it";
  return std::nullopt;
}

bool safeLinkURL(const std::string& url) { return !linkRefusal(url).has_value(); }

errors::Error OpenURL(const std::string& url, const base::Env& env) {
  // Every refusal gets the same scheme message here; linkRefusal gives the specific reason.
  if (!safeLinkURL(url)) return errors::Error::New("tui: refusing to open a link that is not https://");
  // A fixed 5 s limit on a fresh background context, unaffected by any caller's cancellation.
  auto ctx = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(5));
  platform::RunOptions opts;
  opts.lookup = env;
  auto res = platform::Run(ctx, {"open", url}, opts);
  ctx.Cancel();
  if (!res.ok()) return errors::Error::Wrap("tui: open link", res.error());
  if (res->exit_code != 0) {
    return errors::Error::New("tui: open link: exit status " + std::to_string(res->exit_code));
  }
  return {};
}

}  // namespace brinwex::app
