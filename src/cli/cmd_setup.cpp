/*
 * Detects coding agents and writes a managed block of proxy settings into the user's shell startup
 * file. setupCore prints what was detected and keeps the agents that are both installed and
 * wrappable. It then picks one path: print only, wrap all with --yes on a terminal, ask on a
 * terminal, wrap all off a terminal when nonInteractiveWrapsAll is set, or just advise.
 * applyWrapping finds the startup file and upserts the block, and prints manual instructions
 * instead when the home directory or shell cannot be resolved. runSetup parses the command's
 * flags, while activationSetup runs the same core after an activation sign-in, passing only a
 * port.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli/answer.hpp"
#include "cli/handlers.hpp"
#include "cli/harness/block.hpp"
#include "cli/setup.hpp"
#include "core/base/flagset.hpp"
#include "core/base/text.hpp"

namespace brinwex::cli {

namespace {

void say(File& out, const std::string& text) { (void)out.Write(text); }

// Strings already at or beyond width are returned unchanged rather than cut, so a long title
// pushes its status column to the right.
std::string padRight(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::vector<harness::Kind> kindsOf(const std::vector<harness::Detection>& ds) {
  std::vector<harness::Kind> out;
  for (const auto& d : ds) out.push_back(d.Kind);
  return out;
}

}  // namespace

// Reads answers from file descriptor 0 and takes ownership of out.
SetupHost realSetupHost(File out) { return SetupHost{File::FromFd(0), std::move(out), harness::RealEnv()}; }

// Joins the kinds with ", ", and yields "(none)" for an empty list.
std::string joinKinds(const std::vector<harness::Kind>& kinds) {
  if (kinds.empty()) return "(none)";
  std::string out;
  for (size_t i = 0; i < kinds.size(); i++) out += (i ? ", " : "") + kinds[i];
  return out;
}

void printDetections(File& out, const std::vector<harness::Detection>& detections) {
  say(out, "Detected coding agents:\n");
  for (const auto& d : detections) {
    std::string mark = "-", status = "not found";
    if (d.Installed) {
      mark = "✓";
      // Installed agents report where they were found; agents not found keep the "-" mark and "not
      // found".
      status = d.Source == harness::SourcePath ? "on PATH" : "config found";
      if (!d.Wrappable) status += " (no Brinwex wrapper yet)";
    }
    say(out, "  " + mark + " " + padRight(d.Title, 12) + " " + status + "\n");
  }
}

// Returns the chosen kinds and a skip flag. The answer is lowercased and trimmed first. An empty
// answer (just Enter) selects every wrappable kind, and a skip word selects none with skip set to
// true.
std::pair<std::vector<harness::Kind>, bool> parseWrapSelection(const std::string& answer,
                                                               const std::vector<harness::Detection>& wrappable) {
  std::string a = answer;
  std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
  const char* ws = " \t\r\n\v\f";
  size_t b = a.find_first_not_of(ws);
  a = b == std::string::npos ? "" : a.substr(b, a.find_last_not_of(ws) - b + 1);
  if (a.empty()) return {kindsOf(wrappable), false};
  for (const char* skip : {"n", "q", "no", "none", "quit", "skip"}) {
    if (a == skip) return {{}, true};
  }
  std::vector<harness::Kind> taken;
  size_t i = 0;
  while (i < a.size()) {
    // Words are split on commas, spaces and tabs, and empty words are dropped. For example,
    // "codex,, claude" yields "codex", then two empty words, then "claude".
    size_t j = a.find_first_of(", \t", i);
    if (j == std::string::npos) j = a.size();
    std::string word = a.substr(i, j - i);
    i = j + 1;
    if (word.empty()) continue;
    harness::Kind kind;
    if (word == "claude" || word == "claudecode" || word == "claude-code")
      kind = harness::KindClaudeCode;
    else if (word == "codex")
      kind = harness::KindCodex;
    else
      continue;
    // A kind is taken only if it was offered and only once, in the order first named. For example,
    // "codex claude codex" with both offered gives {codex, claude}.
    bool offered = std::any_of(wrappable.begin(), wrappable.end(), [&](const auto& d) { return d.Kind == kind; });
    if (offered && std::find(taken.begin(), taken.end(), kind) == taken.end()) taken.push_back(kind);
  }
  // An answer naming nothing usable, such as "gemini" or a kind that was not offered, counts as a
  // skip rather than an error.
  if (taken.empty()) return {{}, true};
  return {taken, false};
}

// Always returns no error, so a missing home directory or unknown shell still ends setup
// successfully, with manual instructions printed.
Error setupManualFallback(File& out, const std::vector<harness::Kind>& kinds, const std::string& reason) {
  say(out, "\n");
  say(out, "Skipping automatic wrapping: " + reason + ".\n");
  say(out, "Manual option: add Brinwex's proxy env vars to your shell startup file,\n");
  say(out, "or re-run `npm install -g brinwex` which wires shells during install.\n");
  say(out, "Agents you selected: " + joinKinds(kinds) + "\n");
  return {};
}

Error applyWrapping(SetupHost& host, const std::vector<harness::Kind>& kinds, int64_t port, bool dryRun) {
  auto resolver = host.newResolver();
  if (!resolver) {
    return setupManualFallback(host.out, kinds, "could not resolve home directory: " + resolver.error().Text());
  }
  auto [target, ok] = harness::ResolveShellTarget(host.env, resolver->RcFiles());
  if (!ok) return setupManualFallback(host.out, kinds, "could not determine your shell's startup file");

  std::string block = harness::BuildBlock(target.Shell, port, kinds);
  harness::StartupWrite how;
  // changed reports whether the file content differs. dryRun is passed through, and the message
  // below then says "would update".
  auto changed = harness::Upsert(target.Path, target.Shell, block, dryRun, &how);
  if (!changed) return Error::Wrapping("setup: write " + target.Path + ": " + changed.error().Text(), changed.error());

  std::string verb = dryRun ? "[dry-run] would update" : (*changed ? "Updated" : "Already current");
  say(host.out, "\n");
  say(host.out, verb + " " + target.Path + " (" + target.Shell + ") — wrapped: " + joinKinds(kinds) + "\n");
  if (auto note = how.Note(); !note.empty()) say(host.out, note + "\n");
  say(host.out, "Restart your shell (or source the file), then run your agent normally.\n");
  say(host.out, "Undo anytime: `brinwex uninstall`, or set BRINWEX_NO_AGENT_WRAP=1 to disable wrapping.\n");
  return {};
}

Error setupCore(SetupHost& host, const SetupOptions& opts) {
  File& out = host.out;
  auto detections = harness::Detect(host.env);
  printDetections(out, detections);

  std::vector<harness::Detection> wrappable;
  for (const auto& d : detections) {
    if (d.Installed && d.Wrappable) wrappable.push_back(d);
  }
  if (wrappable.empty()) {
    say(out, "\nNo wrappable agents detected (Claude Code or Codex CLI).\n");
    say(out, "Install one, then re-run `brinwex setup`.\n");
    return {};
  }
  if (opts.printOnly) {
    say(out, "\nRe-run `brinwex setup` (without --print) to wrap the detected agents.\n");
    return {};
  }

  // Setup is interactive only when both stdin and stdout are terminals; redirecting either one
  // takes the non-interactive branches.
  bool interactive = host.in.IsTerminal() && out.IsTerminal();
  // --yes skips the prompt only on a terminal. Off a terminal, the choice falls to
  // nonInteractiveWrapsAll.
  if (interactive && opts.wrapAll) return applyWrapping(host, kindsOf(wrappable), opts.port, opts.dryRun);
  if (interactive) {
    say(out, "\nWrap with Brinwex? Press Enter for all detected, list a subset\n");
    say(out, "(e.g. `claude` or `codex`), or type `n` to skip.\n");
    say(out, "> ");
    std::string answer;
    bool eof = false;
    // If reading the answer fails, setup ends with an error before any file is touched.
    if (Error e = readAnswer(host.in, answer, eof)) {
      say(out, "\n");
      return Error::Wrap("setup", e);
    }
    auto [kinds, skip] = parseWrapSelection(answer, wrappable);
    if (skip) {
      say(out, "Skipped — no shell files changed.\n");
      say(out, "Run `brinwex setup` again whenever you're ready.\n");
      return {};
    }
    return applyWrapping(host, kinds, opts.port, opts.dryRun);
  }
  if (opts.nonInteractiveWrapsAll) {
    say(out, "\nNon-interactive shell — wrapping all detected agents. Use --print to inspect only.\n");
    return applyWrapping(host, kindsOf(wrappable), opts.port, opts.dryRun);
  }
  say(out, "\nDetected wrappable agents above. Run `brinwex setup` in an\n");
  say(out, "interactive terminal to choose which ones to wrap.\n");
  return {};
}

Error runSetup(const Args& args, File& out, File& err) {
  SetupOptions opts;
  // Set for the setup command itself, so that run from a script or a pipe it wraps every detected
  // agent unless --print is given.
  opts.nonInteractiveWrapsAll = true;
  base::FlagSet fs("brinwex setup", err);
  fs.Bool(&opts.wrapAll, "yes", "wrap every detected agent without prompting");
  fs.Bool(&opts.wrapAll, "y", "alias for --yes");
  fs.Bool(&opts.dryRun, "dry-run", "report changes without writing");
  fs.Bool(&opts.printOnly, "print", "detect and print only; never write");
  fs.Int(&opts.port, "port", "proxy port to inject into the managed block");
  // Flags go first: a flag after another word would be ignored, and with it
  // the harmlessness it asked for (--dry-run, --print), so it is refused.
  fs.RefuseLateFlags();
  // Nothing but flags: a word ("help", a flag with its dashes forgotten)
  // must not go unnoticed while a start-up file is edited.
  fs.RefuseArgs();
  if (auto e = fs.Parse(args)) return e;
  // 0 asks for the default port; anything else must be a port.
  if (opts.port < 0 || opts.port > 65535) {
    return fs.Refuse("invalid value " + base::Quote(std::to_string(opts.port)) +
                     " for flag -port: a port is 1 to 65535 (0 for the default)");
  }
  SetupHost host = realSetupHost(out);
  return setupCore(host, opts);
}

// Errors from setupCore are written to err and never returned, so a failed harness setup does not
// fail the activation login that called it.
void activationSetup(SetupHost& host, File& err, int64_t port) {
  say(host.out, "\n");
  if (auto e = setupCore(host, {.port = port})) {
    (void)err.Write("Harness setup skipped: " + e.Text() + "\n");
    say(host.out, "Run `brinwex setup` anytime to wrap your coding agents.\n");
  }
}

void runActivationSetup(File& out, File& err) {
  SetupHost host = realSetupHost(out);
  activationSetup(host, err, kDefaultSetupPort);
}

}  // namespace brinwex::cli
