// `brinwex claude-exec` / `codex-exec`: adjust this process's environment,
// then replace the process with the agent, every argument passed through
// unchanged. On success neither function returns.
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "cli/cainstall/cainstall.hpp"
#include "cli/handlers.hpp"
#include "cli/launch.hpp"
#include "platform/process.hpp"

namespace brinwex::cli {

namespace {

// Returns "" when getcwd fails. The buffer holds PATH_MAX bytes plus the terminator.
std::string WorkingDir() {
  std::vector<char> buf(PATH_MAX + 1);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "";
  return buf.data();
}

// argv[0] is the resolved path, and every user argument follows unchanged. The current environ is
// passed on, so the setenv calls made before this reach the agent.
Error execAgent(const std::string& name, const Args& args) {
  auto path = platform::LookPath(name);
  if (!path) {
    return Error::Wrapping("brinwex " + name + "-exec: cannot find `" + name + "` on PATH: " + path.error().Text(),
                           path.error());
  }
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(*path);
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::Exec(*path, argv, platform::Environ());
}

}  // namespace

Error runClaudeExec(const Args& args, File&, File&) {
  bool mitm = applyMITMEnv();
  // A resume pin is looked up only when the MITM environment was not applied and pinning is not
  // disabled. A found model overwrites any ANTHROPIC_MODEL already set.
  if (!mitm && !resumePinDisabled()) {
    auto [model, found] = resolveResumePin(args, claudeProjectsRoot(), WorkingDir());
    if (found) ::setenv("ANTHROPIC_MODEL", model.c_str(), 1);
  }
  return execAgent("claude", args);
}

Error runCodexExec(const Args& args, File&, File& err) {
  applyCodexMITMEnv();
  // A failed CA-install retry is only reported on err; the exec goes ahead regardless.
  if (auto retry = cainstall::RetrySentinel(err)) {
    (void)err.Write("brinwex codex-exec: ca-install retry: " + retry.Text() + "\n");
  }
  return execAgent("codex", args);
}

}  // namespace brinwex::cli
