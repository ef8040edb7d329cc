// Starting or restarting brinwexd through launchctl (called by name on
// PATH), acting on the per-user launch agent (platform/launchagent.hpp): bootout,
// bootstrap, enable, kickstart. Whether the service comes up is for the
// caller to judge (a handshake, socket polling). Also the browser opener
// for signed links.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/env.hpp"
#include "core/errors/error.hpp"

namespace brinwex::app {

// One step of the sequence.
struct RestartCmd {
  std::string cmd;
  std::vector<std::string> args;
  bool allowFail = false;
  std::chrono::milliseconds postDelay{0};
  bool retryOnFail = false;
  bool fireAndForget = false;
  // Set when the step must not run; it then fails with this error.
  errors::Error refused;
};

// What the sequence is built from.
struct RestartEnv {
  unsigned uid = 0;
  std::string home;
  // Where launchctl is looked up (PATH).
  base::Env env = base::Env::Process();
};

// The limits and pauses of the sequence (tests shorten them).
struct RestartTiming {
  std::chrono::milliseconds overall{8000};
  std::chrono::milliseconds step{2500};
  std::chrono::milliseconds retryPause{1000};
};

// The fixed sequence for env. A HOME that is empty or not absolute would
// hand launchctl a property list relative to the working directory: the
// bootstrap step is then refused (a failed step) instead.
std::vector<RestartCmd> restartDaemonCmds(const RestartEnv& env);

// The real user id of this process, HOME of env, and env.
RestartEnv currentRestartEnv(const base::Env& env = base::Env::Process());

// Runs one step under ctx with the per-step limit, its command looked up
// on the PATH of env.
errors::Error runRestartStep(const base::Context& ctx, const RestartCmd& step, const RestartTiming& timing = {},
                             const base::Env& env = base::Env::Process());

// Runs the sequence under ctx (and its own 8 s limit). The result is the
// outcome of the last step that ran.
errors::Error restartDaemon(const base::Context& ctx, const RestartEnv& env, const RestartTiming& timing = {});

// The exported entry: restartDaemon for this process.
errors::Error RestartDaemon(const base::Context& ctx);

// "restart-daemon: launchctl [kickstart -k gui/501/ai.brinwex.daemon]".
std::string describeRestartStep(const RestartCmd& step);

// Whether url may be handed to the browser: an "https://" address without
// spaces or control characters.
bool safeLinkURL(const std::string& url);
// What is wrong with url, as the toast says it ("Refusing to open a link
// ..."); nothing when safeLinkURL holds.
std::optional<std::string> linkRefusal(const std::string& url);
// Opens url with "open" (by name on the PATH of env, the URL its one
// argument); an address refused by safeLinkURL is an error and nothing runs.
errors::Error OpenURL(const std::string& url, const base::Env& env = base::Env::Process());

}  // namespace brinwex::app
