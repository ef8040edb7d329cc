/*
 * Installs a process-wide text logger that writes at Info level into the TUI log sink. It then
 * dispatches on the first argument. An exact match in the command table runs that handler with the
 * remaining words. Any other word starting with "-" goes to the flag form, and any other word to
 * the unknown-command error. No arguments at all opens the TUI. The default logger is restored
 * before the sink closes.
 */
#include "cli/run.hpp"

#include <functional>
#include <map>

#include "cli/handlers.hpp"
#include "cli/help.hpp"
#include "cli/logsink.hpp"
#include "core/base/flagset.hpp"
#include "core/base/text.hpp"
#include "core/logging/logger.hpp"
#include "core/logging/text_handler.hpp"

namespace brinwex::cli {

constinit const errors::Sentinel errInactive{"brinwex inactive"};

namespace {

// Borrowed references to the three streams; they must outlive the dispatch that uses them.
struct Io {
  File& in;
  File& out;
  File& err;
};

using Handler = std::function<Error(const Args& rest, Io& io)>;

Error runLoginThenTUI(const Args& rest, Io& io) {
  bool openDashboard = false;
  if (auto err = runLogin(rest, io.out, io.err, openDashboard)) return err;
  if (openDashboard) return runTUI(io.out, io.err);
  return {};
}

// The command table: the first word, matched exactly.
const std::map<std::string, Handler>& commandTable() {
  // A function-local static, so the table is built once, on first use, and C++ makes that
  // initialisation thread-safe.
  static const std::map<std::string, Handler> table = [] {
    std::map<std::string, Handler> t;
    Handler help = [](const Args&, Io& io) { return runHelp(io.out); };
    Handler version = [](const Args&, Io& io) { return runVersion(io.out); };
    // The aliases share one handler object, so "-h" and "help" behave identically.
    for (auto w : {"help", "-h", "--help"}) t[w] = help;
    for (auto w : {"version", "-v", "--version"}) t[w] = version;
    const std::pair<const char*, bool> toggles[] = {
        {"on", true}, {"activate", true}, {"off", false}, {"deactivate", false}};
    for (const auto& toggle : toggles) {
      std::string word = toggle.first;
      bool on = toggle.second;
      // word and on are copied into the lambda because the loop's locals end with each pass.
      t[word] = [word, on](const Args& a, Io& io) { return runToggleCommand(word, on, a, io.out, io.err); };
    }
    t["status"] = [](const Args&, Io& io) { return runStatus(io.out); };
    t["ca-path"] = [](const Args&, Io& io) { return runCAPath(io.out); };
    t["debug"] = [](const Args& a, Io& io) { return runDebug(a, io.out); };
    // Login may ask for the dashboard; runLoginThenTUI opens it only after a successful login.
    t["login"] = runLoginThenTUI;
    t["logout"] = [](const Args& a, Io& io) { return logoutMain(a, io.in, io.out, io.err); };
    t["setup"] = [](const Args& a, Io& io) { return runSetup(a, io.out, io.err); };
    t["uninstall"] = [](const Args& a, Io& io) { return runUninstall(a, io.out, io.err); };
    t["daemon"] = [](const Args& a, Io& io) { return runDaemon(a, io.out, io.err); };
    t["org"] = [](const Args& a, Io& io) { return runOrg(a, io.out, io.err); };
    t["claude-exec"] = [](const Args& a, Io& io) { return runClaudeExec(a, io.out, io.err); };
    t["codex-exec"] = [](const Args& a, Io& io) { return runCodexExec(a, io.out, io.err); };
    return t;
  }();
  return table;
}

// Any other word that begins with "-": the flag set "brinwex" with its one
// boolean flag, parsed over the whole argument list.
Error runFlagForm(const Args& args, Io& io) {
  // The whole argument list is parsed, the first word included, so that word must itself be a flag
  // the set knows, or Parse returns its error.
  bool version = false;
  base::FlagSet fs("brinwex", io.err);
  fs.Bool(&version, "version", "print the build version and exit");
  if (auto err = fs.Parse(args)) return err;
  if (version) return runVersion(io.out);
  // Flags parsed without version set: start the TUI as with no arguments.
  return runTUI(io.out, io.err);
}

Error runUnknown(const std::string& word, Io& io) {
  Painter p = Painter::For(io.err);
  (void)io.err.Write("brinwex: unknown command " + base::Quote(word) + "\n\n" + helpText(p));
  return Error::New("unknown subcommand " + base::Quote(word));
}

Error dispatch(const Args& args, Io& io) {
  if (args.empty()) return runTUI(io.out, io.err);
  const std::string& word = args[0];
  const auto& table = commandTable();
  if (auto it = table.find(word); it != table.end()) {
    // Handlers receive the words after the command word, e.g. "org list" gives {"list"}.
    Args rest(args.begin() + 1, args.end());
    return it->second(rest, io);
  }
  // An empty first word is not a flag and falls through to the unknown-command error.
  if (!word.empty() && word[0] == '-') return runFlagForm(args, io);
  return runUnknown(word, io);
}

}  // namespace

errors::Error run(const std::vector<std::string>& args, File& in, File& out, File& err) {
  LogSink sink = openTUILogSink();
  logging::SetDefault(logging::Logger(logging::NewTextHandler(sink.writer, logging::Level::Info)));
  Io io{in, out, err};
  Error result = dispatch(args, io);
  // Resetting the default logger before closing the sink keeps later log calls from writing to a
  // closed writer.
  logging::SetDefault(logging::Logger());
  sink.close();
  return result;
}

}  // namespace brinwex::cli
