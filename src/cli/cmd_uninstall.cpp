#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "cli/cleanup/run.hpp"
#include "cli/handlers.hpp"
#include "cli/uninstall_signals.hpp"
#include "core/base/files.hpp"
#include "core/base/flagset.hpp"
#include "core/config/paths.hpp"
#include "core/logging/logger.hpp"
#include "tui/sanitize.hpp"

namespace brinwex::cli {

void printUninstallHelp(File& out) {
  (void)out.Write(
      "brinwex uninstall — fully remove brinwex from this machine\n"
      "\n"
      "usage: brinwex uninstall [--keep-data] [--keep-package] [--dry-run]\n"
      "\n"
      "By default, removes:\n"
      "  - per-OS service entry (launchd / systemd user / Task Scheduler)\n"
      "  - managed shell-rc block injected on install\n"
      "  - auth.json, config.toml, brinwexd.lock, logs/ and cache/ (use --keep-data to preserve)\n"
      "  - the global npm package itself (use --keep-package to preserve the binary)\n"
      "\n"
      "Equivalent invocations (both do the same thing):\n"
      "  brinwex uninstall          (from a global install)\n"
      "  npx brinwex uninstall      (no global install needed)\n");
}

namespace {

std::string summaryPath() {
  const base::Env env = base::Env::Process();
  if (std::string named = env.Get("BRINWEX_UNINSTALL_SUMMARY_FILE"); !named.empty()) return named;
  const std::string dir = config::TempDir(env);
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return base::JoinPath(dir,
                        "brinwex-uninstall-summary-" + std::to_string(::getpid()) + "-" + std::to_string(ms) + ".json");
}

}  // namespace

Error runUninstall(const Args& args, File& out, File& err) {
  bool keepData = false, keepPackage = false, dryRun = false, verbose = false, help = false, h = false;
  base::FlagSet fs("brinwex uninstall", err);
  fs.Bool(&keepData, "keep-data", "preserve auth.json/config.toml/lock/logs/cache");
  fs.Bool(&keepPackage, "keep-package", "preserve global npm package");
  fs.Bool(&dryRun, "dry-run", "log every action without writing");
  fs.Bool(&verbose, "verbose", "include stack traces");
  fs.Help(&help, "help", "show help");
  fs.Help(&h, "h", "show help (shorthand)");
  // Flags go first: a flag after another word would be ignored, and with it
  // the harmlessness it asked for (--dry-run, --print), so it is refused.
  fs.RefuseLateFlags();
  // Nothing but flags: a word ("help", a flag with its dashes forgotten)
  // must not go unnoticed while everything is wiped.
  fs.RefuseArgs();
  if (auto e = fs.Parse(args)) return e;
  if (help || h) {
    printUninstallHelp(out);
    return {};
  }

  SignalCancel signals(base::Context::Background());

  cleanup::Options opts;
  opts.KeepData = keepData;
  opts.KeepPackage = keepPackage;
  opts.DryRun = dryRun;
  opts.Verbose = verbose;
  opts.UnloadService = true;
  opts.ConfigDirOverride = config::ResolveConfigDir().path;
  opts.Logger = logging::Default().With({{"subsystem", "cleanup"}});

  auto summary = cleanup::Run(signals.ctx(), opts);
  if (!summary) return Error::Wrap("uninstall", summary.error());
  // A dry run shows what it would do on standard output. Otherwise standard
  // output stays empty; what the user should know goes to standard error:
  // the notes, each error, and where the summary with them is.
  for (const auto& action : summary->actions) (void)out.Write(tui::Sanitize(action) + "\n");
  for (const auto& note : summary->notes) (void)err.Write(note + "\n");
  for (const auto& e : summary->errors) (void)err.Write("uninstall: " + tui::Sanitize(e) + "\n");

  const std::string path = summaryPath();
  if (auto e = summary->WriteJSON(path)) {
    (void)err.Write("warning: summary write failed: " + e.Text() + "\n");
  } else if (!summary->errors.empty()) {
    (void)err.Write("uninstall: the summary is in " + tui::Sanitize(path) + "\n");
  }
  if (summary->interrupted) return Error::New("uninstall: interrupted; the clean-up steps not yet started did not run");
  return {};
}

}  // namespace brinwex::cli
