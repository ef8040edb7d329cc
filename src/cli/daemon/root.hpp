// The `daemon` command group: "daemon start", "daemon stop" and "daemon
// status" as a command tree (see cli/cmdtree/tree.hpp). The entry point builds it with
// its own streams and the plain status check, executes it over the words
// after "daemon" and returns the error unchanged.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/daemon/control.hpp"
#include "cli/cmdtree/tree.hpp"
#include "core/base/file.hpp"
#include "core/errors/error.hpp"

namespace brinwex::daemon {

using cmdtree::Command;

using StatusFunc = std::function<errors::Error(base::File& out)>;

// The tree over the real system.
std::unique_ptr<Command> RootCmd(base::File& out, base::File& err, StatusFunc status);
// The same over a given system and configuration directory (tests).
std::unique_ptr<Command> RootCmdWith(base::File& out, base::File& err, StatusFunc status, std::function<System()> sys,
                                     std::function<std::string()> configDir);

std::unique_ptr<Command> StartCmd(base::File& out, base::File& err, std::function<System()> sys,
                                  std::function<std::string()> configDir);
std::unique_ptr<Command> StopCmd(base::File& out, std::function<System()> sys, std::function<std::string()> configDir);
std::unique_ptr<Command> StatusCmd(base::File& out, StatusFunc status);

}  // namespace brinwex::daemon
