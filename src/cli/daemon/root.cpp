/*
 * Builds the daemon command tree. Each subcommand binds its flags to an options struct held by a
 * shared pointer that its run closure also captures, so the parsed values are what runDaemonStart
 * or runDaemonStop receive. The system and the configuration directory are taken from the given
 * functions each time a command runs, not when the tree is built, and the socket path is resolved
 * from that directory. The streams are captured by reference and must outlive the tree.
 */
#include "cli/daemon/root.hpp"

#include "core/config/paths.hpp"
#include "core/ipc/discovery.hpp"

namespace brinwex::daemon {

using namespace std::chrono_literals;

std::unique_ptr<Command> StartCmd(base::File& out, base::File& err, std::function<System()> sys,
                                  std::function<std::string()> configDir) {
  auto cmd = std::make_unique<Command>("start", "Start the brinwexd daemon",
                                       "Start the brinwexd daemon in the background or foreground.");
  auto opts = std::make_shared<StartOptions>();
  cmd->BoolFlag(&opts->foreground, "foreground", 'f', "run the daemon in the foreground (no detach)");
  // A zero wait becomes 10 seconds inside runDaemonStart, which is where the help text's default
  // comes from.
  cmd->DurationFlag(&opts->wait, "wait", "max time to wait for daemon to become ready (default 10s)");
  cmd->StringFlag(&opts->log_level, "log-level", "log level: debug, info, warn, error");
  cmd->run = [opts, &out, &err, sys, configDir](Command&, const std::vector<std::string>&) {
    // Read once per run so that the lock path and the socket path both come from the same
    // directory.
    std::string dir = configDir();
    return runDaemonStart(sys(), dir, ipc::ResolveSocketPath(dir), *opts, out, err);
  };
  return cmd;
}

std::unique_ptr<Command> StopCmd(base::File& out, std::function<System()> sys, std::function<std::string()> configDir) {
  auto cmd = std::make_unique<Command>(
      "stop", "Stop the brinwexd daemon",
      "Stop the brinwexd daemon, draining in-flight IPC + proxy requests through the lifecycle FSM. Idempotent: "
      "exits 0 if no daemon is running.");
  auto opts = std::make_shared<StopOptions>();
  cmd->DurationFlag(&opts->grace, "grace", "drain window the daemon honors for in-flight work (advisory in v1)");
  cmd->DurationFlag(&opts->wait, "wait",
                    "max time the CLI waits for the daemon process to exit before SIGTERM fallback");
  cmd->BoolFlag(&opts->force, "force", 0,
                "skip graceful drain; send SIGKILL (or TerminateProcess on Windows) directly");
  cmd->run = [opts, &out, sys, configDir](Command&, const std::vector<std::string>&) {
    std::string dir = configDir();
    return runDaemonStop(sys(), dir, ipc::ResolveSocketPath(dir), *opts, out);
  };
  return cmd;
}

std::unique_ptr<Command> StatusCmd(base::File& out, StatusFunc status) {
  auto cmd =
      std::make_unique<Command>("status", "Report daemon status", "Report whether the daemon is active or inactive.");
  // Of the three subcommands, only status sets silence_errors; its error is whatever the given
  // status function returns.
  cmd->silence_errors = true;
  cmd->run = [&out, status](Command&, const std::vector<std::string>&) { return status(out); };
  return cmd;
}

std::unique_ptr<Command> RootCmdWith(base::File& out, base::File& err, StatusFunc status, std::function<System()> sys,
                                     std::function<std::string()> configDir) {
  auto root = std::make_unique<Command>("daemon", "Manage the brinwexd daemon",
                                        "Manage the brinwexd daemon lifecycle: start, status, and stop.");
  root->Add(StartCmd(out, err, sys, configDir));
  root->Add(StopCmd(out, sys, configDir));
  root->Add(StatusCmd(out, std::move(status)));
  return root;
}

std::unique_ptr<Command> RootCmd(base::File& out, base::File& err, StatusFunc status) {
  // RealSystem is passed as a function, so each run builds a fresh System; the directory is
  // config::ResolveConfigDir's path.
  return RootCmdWith(out, err, std::move(status), RealSystem, [] { return config::ResolveConfigDir().path; });
}

}  // namespace brinwex::daemon
