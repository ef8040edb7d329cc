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

// What a child writes to the report pipe, each record in one write (far
// below PIPE_BUF, so never split or interleaved): an orphan's pid before
// its execve, and the errno of a failed step.
struct Report {
  pid_t pid = 0;
  int err = 0;
};

void WriteReport(int report_fd, Report r) {
  ssize_t ignored = ::write(report_fd, &r, sizeof r);
  (void)ignored;
}

// Writes the errno to the report pipe and ends the child. Async-signal-safe.
[[noreturn]] void ReportAndExit(int report_fd, int err) {
  WriteReport(report_fd, Report{::getpid(), err});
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
  if (spec.orphan) WriteReport(report_fd, Report{::getpid(), 0});
  ResetSignalsForExec();
  if (!Place(spec.stdin_fd, STDIN_FILENO) || !Place(spec.stdout_fd, STDOUT_FILENO) ||
      !Place(spec.stderr_fd, STDERR_FILENO)) {
    ReportAndExit(report_fd, errno);
  }
  ::execve(spec.path.c_str(), argv, envp);
  ReportAndExit(report_fd, errno);
}

// An orphan's intermediate child: starts the program and ends at once,
// which hands the program to the system's reaper. Async-signal-safe.
[[noreturn]] void ForkOrphan(const SpawnSpec& spec, char* const* argv, char* const* envp, int report_fd) {
  pid_t pid = ::fork();
  if (pid == 0) ExecChild(spec, argv, envp, report_fd);
  if (pid < 0) ReportAndExit(report_fd, errno);
  ::_exit(0);
}

// What the children reported until the pipe reached end of input (every
// write end closed: execve succeeded or the writers ended).
Report ReadReports(int fd) {
  Report got;
  for (;;) {
    Report r;
    ssize_t n = ::read(fd, &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof r)) return got;
    if (r.pid != 0) got.pid = r.pid;
    if (r.err != 0) got.err = r.err;
  }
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
  if (pid == 0) {
    if (spec.orphan) ForkOrphan(spec, argv.data(), envp.data(), report->write.Get());
    ExecChild(spec, argv.data(), envp.data(), report->write.Get());
  }

  report->write.Reset();
  const Report got = ReadReports(report->read.Get());
  if (got.err != 0 || spec.orphan) {
    // The failed child, or the orphan's intermediate child (which has ended
    // or is about to): collected here, never left as a zombie.
    int status = 0;
    WaitPid(pid, &status, 0);
  }
  if (got.err != 0) return errors::Error::New("fork/exec " + spec.path + ": " + base::ErrnoText(got.err));
  if (!spec.orphan) return pid;
  if (got.pid <= 0) return errors::Error::New("fork/exec " + spec.path + ": the program did not start");
  return got.pid;
}

}  // namespace brinwex::platform
