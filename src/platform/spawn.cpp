#include "platform/spawn.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/files.hpp"
#include "core/base/pipe.hpp"
#include "platform/process.hpp"
#include "platform/sigreset.hpp"

namespace brinwex::platform {

namespace {

// Both C arrays point into strings the caller keeps alive.
std::vector<char*> CArray(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Writes the errno to the report pipe and ends the child. Async-signal-safe.
[[noreturn]] void ReportAndExit(int report_fd, int err) {
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// Makes from the child's standard descriptor target. dup2 clears
// close-on-exec on the copy; a descriptor that already is target keeps its
// flag, so it is cleared by hand. Async-signal-safe.
bool Place(int from, int target) {
  if (from == target) return ::fcntl(target, F_SETFD, 0) == 0;
  return ::dup2(from, target) >= 0;
}

// The child's side between fork and execve.
[[noreturn]] void ExecChild(const SpawnSpec& spec, char* const* argv, char* const* envp, int report_fd) {
  if (spec.new_session) ::setsid();
  ResetSignalsForExec();
  if (!Place(spec.stdin_fd, STDIN_FILENO) || !Place(spec.stdout_fd, STDOUT_FILENO) ||
      !Place(spec.stderr_fd, STDERR_FILENO)) {
    ReportAndExit(report_fd, errno);
  }
  ::execve(spec.path.c_str(), argv, envp);
  ReportAndExit(report_fd, errno);
}

// The errno the child reported, or 0 once the pipe reached end of input
// (execve succeeded and closed the child's end).
int ReadReport(int fd) {
  int err = 0;
  ssize_t n;
  do {
    n = ::read(fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

}  // namespace

pid_t WaitPid(pid_t pid, int* status, int flags) {
  for (;;) {
    pid_t got = ::waitpid(pid, status, flags);
    if (got >= 0 || errno != EINTR) return got;
  }
}

errors::Result<pid_t> Spawn(const SpawnSpec& spec) {
  if (spec.argv.empty()) return errors::Error::New("exec: no command");
  std::vector<char*> argv = CArray(spec.argv);
  const std::vector<std::string> env_store = spec.env ? *spec.env : Environ();
  std::vector<char*> envp = CArray(env_store);
  auto report = base::Pipe();
  if (!report) return errors::Error::Wrap("exec", report.error());

  pid_t pid = ::fork();
  if (pid < 0) return errors::Error::New("fork/exec " + spec.path + ": " + base::ErrnoText(errno));
  if (pid == 0) ExecChild(spec, argv.data(), envp.data(), report->write.Get());

  report->write.Reset();
  if (int err = ReadReport(report->read.Get())) {
    int status = 0;
    WaitPid(pid, &status, 0);
    return errors::Error::New("fork/exec " + spec.path + ": " + base::ErrnoText(err));
  }
  return pid;
}

}  // namespace brinwex::platform
