/*
 * Builds the launchd strings for the agent: a relative plist path, the domain gui/<uid>, and the
 * target gui/<uid>/<label>.
 */
#include "platform/launchagent.hpp"

namespace brinwex::platform {

std::string LaunchAgentPlist() { return std::string("Library/LaunchAgents/") + kLaunchAgentLabel + ".plist"; }

std::string LaunchdDomain(unsigned uid) { return "gui/" + std::to_string(uid); }

std::string LaunchAgentTarget(unsigned uid) { return LaunchdDomain(uid) + "/" + kLaunchAgentLabel; }

}  // namespace brinwex::platform
