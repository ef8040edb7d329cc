/*
 * Builds the "org" command tree: three leaf commands (list, switch, current) under one root. Each
 * leaf has its own "timeout" duration flag. The flag writes into heap storage that the leaf's run
 * lambda also holds, so the value parsed from the command line is the one read when the command
 * runs. Each run hands that deadline, the output files and the dispatcher factory to its runList,
 * runSwitch or runCurrent function with a background context.
 */
#include "cli/org/org.hpp"

namespace brinwex::org {

using namespace std::chrono_literals;

namespace {

// Gives every leaf the same "timeout" flag, bound to the shared storage, and sets silence_usage;
// only the usage text differs between leaves.
std::unique_ptr<Command> leaf(const std::string& use, const std::string& short_help, const std::string& long_help,
                              std::shared_ptr<std::chrono::nanoseconds> timeout, const std::string& timeout_usage) {
  auto cmd = std::make_unique<Command>(use, short_help, long_help);
  cmd->DurationFlag(timeout.get(), "timeout", timeout_usage);
  cmd->silence_usage = true;
  return cmd;
}

}  // namespace

std::unique_ptr<Command> ListCmd(base::File& out, base::File& err, DispatcherFactory factory) {
  // A shared_ptr because the flag keeps only the raw pointer; the copy captured by the run lambda
  // below keeps the storage alive as long as the command. The default is 5 seconds.
  auto timeout = std::make_shared<std::chrono::nanoseconds>(5s);
  auto cmd = leaf("list", "List organisations the current user is a member of",
                  "List organisations the current user is a member of. The active org is marked with `*` in the "
                  "first column.",
                  timeout, "daemon IPC deadline");
  // out and err are captured by reference, so both files must outlive the returned command.
  cmd->run = [&out, &err, factory, timeout](Command&, const std::vector<std::string>&) {
    return runList(base::Context::Background(), out, err, factory, *timeout);
  };
  return cmd;
}

std::unique_ptr<Command> CurrentCmd(base::File& out, base::File& err, DispatcherFactory factory, AuthLoader loader) {
  auto timeout = std::make_shared<std::chrono::nanoseconds>(5s);
  auto cmd = leaf("current", "Print the currently active organisation",
                  "Print the currently active organisation. Reads it from the sign-in credentials (auth.json in "
                  "the configuration directory); when that file is missing or unreadable, asks the running daemon "
                  "instead.",
                  timeout, "daemon IPC deadline (fallback path)");
  // An empty loader falls back to authProductionLoader; RootCmd passes none, so the tree it builds
  // always uses that one.
  if (!loader) loader = authProductionLoader;
  cmd->run = [&out, &err, factory, timeout, loader](Command&, const std::vector<std::string>&) {
    return runCurrent(base::Context::Background(), out, err, factory, *timeout, loader);
  };
  return cmd;
}

std::unique_ptr<Command> SwitchCmd(base::File& out, base::File& err, DispatcherFactory factory) {
  auto timeout = std::make_shared<std::chrono::nanoseconds>(5s);
  auto cmd = leaf("switch <id|slug>", "Switch the active organisation",
                  "Switch the active organisation by id or slug. The identifier is treated as opaque; the daemon "
                  "resolves it.",
                  timeout, "daemon IPC deadline");
  // The args[0] in the run lambda relies on this rule of exactly one argument.
  cmd->args = cmdtree::ExactArgs(1);
  cmd->run = [&out, &err, factory, timeout](Command&, const std::vector<std::string>& args) {
    return runSwitch(base::Context::Background(), out, err, factory, *timeout, args[0]);
  };
  return cmd;
}

std::unique_ptr<Command> RootCmd(base::File& out, base::File& err, DispatcherFactory factory) {
  auto root = std::make_unique<Command>(
      "org", "Manage organization membership",
      "Manage organization membership: list memberships, switch the active org, and inspect the current selection.");
  root->Add(ListCmd(out, err, factory));
  root->Add(SwitchCmd(out, err, factory));
  root->Add(CurrentCmd(out, err, factory));
  return root;
}

}  // namespace brinwex::org
