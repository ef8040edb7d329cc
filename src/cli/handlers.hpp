// Every command handler the entry point dispatches to. Each returns an
// error (no error on success) that main() maps to the exit status.
#pragma once

#include <string>
#include <vector>

#include "core/base/env.hpp"
#include "core/base/file.hpp"
#include "core/errors/error.hpp"

namespace brinwex::cli {

using Args = std::vector<std::string>;
using base::File;
using errors::Error;

Error runHelp(File& out);
Error runVersion(File& out);
Error runToggle(bool on, File& out, File& err);
// The same with standard error as err (the sign-in gate's "turn off").
Error runToggle(bool on, File& out);
// The commands on, off, activate and deactivate (word): other arguments are
// ignored, but "-h" or "--help" among them prints a short usage instead and
// nothing is switched.
Error runToggleCommand(const std::string& word, bool on, const Args& args, File& out, File& err);
Error runStatus(File& out);
Error runCAPath(File& out);
// Everything it reports on is found from env (the process's by default).
Error runDebug(const Args& args, File& out, const base::Env& env = base::Env::Process());
// openDashboard is set when a browser or paste sign-in should continue into the dashboard.
Error runLogin(const Args& args, File& out, File& err, bool& openDashboard);
Error logoutMain(const Args& args, File& in, File& out, File& err);
Error runSetup(const Args& args, File& out, File& err);
Error runUninstall(const Args& args, File& out, File& err);
Error runDaemon(const Args& args, File& out, File& err);
Error runOrg(const Args& args, File& out, File& err);
Error runClaudeExec(const Args& args, File& out, File& err);
Error runCodexExec(const Args& args, File& out, File& err);
Error runTUI(File& out, File& err);

}  // namespace brinwex::cli
