// Exec and Environ: the launchers replace this process with the agent, so
// the agent keeps brinwex's process id, terminal and standard streams.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/files.hpp"
#include "platform/process.hpp"
#include "platform/sigreset.hpp"

extern char** environ;  // NOLINT: the process environment, as POSIX declares it

namespace brinwex::platform {

errors::Error Exec(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  // Handlers and ignored signals (SIGPIPE) back to their defaults and
  // nothing blocked, as the agent would have them started from a shell.
  // This process keeps its own set-up when execve fails.
  std::vector<struct sigaction> saved(NSIG);
  std::vector<bool> have(NSIG, false);
  for (int sig = 1; sig < NSIG; sig++) have[sig] = ::sigaction(sig, nullptr, &saved[sig]) == 0;
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);

  ResetSignalsForExec();
  ::execve(path.c_str(), cargv.data(), cenv.data());
  int e = errno;

  for (int sig = 1; sig < NSIG; sig++) {
    if (have[sig] && sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &saved[sig], nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  return errors::Error::New("exec " + path + ": " + base::ErrnoText(e));
}

std::vector<std::string> Environ() {
  // The whole environment, copied for a child about to be started with it
  // (the one place that reads environ rather than looking names up).
  std::vector<std::string> out;
  for (char** e = environ; e && *e; e++) out.emplace_back(*e);
  return out;
}

}  // namespace brinwex::platform
