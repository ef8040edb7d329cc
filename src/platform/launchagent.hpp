// The per-user launch agent that runs brinwexd on macOS, as launchctl and
// launchd name it: its label, its property list under the home directory,
// the launchd domain it lives in and the agent in that domain. The
// dashboard's service restart and the uninstall's clean-up both act on it.
// Nothing here fails.
#pragma once

#include <string>

namespace brinwex::platform {

// The agent's label.
inline constexpr char kLaunchAgentLabel[] = "ai.brinwex.daemon";

// Its property list, relative to the home directory:
// "Library/LaunchAgents/ai.brinwex.daemon.plist".
std::string LaunchAgentPlist();

// The per-user launchd domain of uid: "gui/<uid>".
std::string LaunchdDomain(unsigned uid);

// The agent in that domain, as bootout, enable and kickstart name it:
// "gui/<uid>/ai.brinwex.daemon".
std::string LaunchAgentTarget(unsigned uid);

}  // namespace brinwex::platform
