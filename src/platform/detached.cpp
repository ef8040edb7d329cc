// StartDetached: the service started as a child in a session of its own,
// its standard streams on the null device (or a log file), by argument
// vector and never through a shell. execve's failure comes back through a
// close-on-exec pipe, so a program that cannot run is an error here rather
// than a child that dies at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/base/unique_fd.hpp"
#include "platform/pipe.hpp"
#include "platform/procinfo.hpp"
#include "platform/process.hpp"
#include "platform/sigreset.hpp"

namespace brinwex::platform {

namespace {

errors::Error ErrnoError(const std::string& prefix, int err) {
  return errors::Error::New(prefix + ": " + base::ErrnoText(err));
}

}  // namespace

errors::Result<pid_t> StartDetached(const std::vector<std::string>& argv, const std::optional<std::string>& log_path) {
  if (argv.empty() || argv[0].empty()) return errors::Error::New("exec: no command");
  const std::string& path = argv[0];

  // Everything the child touches is prepared here: between fork and execve
  // only async-signal-safe calls are allowed.
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  base::UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return ErrnoError("open /dev/null", errno);
  base::UniqueFd log_fd;
  if (log_path) {
    log_fd.Reset(::open(log_path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!log_fd) return ErrnoError("open " + *log_path, errno);
  }
  const int out_fd = log_fd ? log_fd.Get() : null_fd.Get();
  base::UniqueFd exec_r, exec_w;
  if (!MakeCloexecPipe(exec_r, exec_w)) return ErrnoError("pipe", errno);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ResetSignalsForExec();
    // dup2 clears close-on-exec on the copies, so only 0, 1 and 2 survive.
    ::dup2(null_fd.Get(), STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(out_fd, STDERR_FILENO);
    ::execv(path.c_str(), cargv.data());
    int e = errno;
    ssize_t ignored = ::write(exec_w.Get(), &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  }
  int fork_errno = errno;
  exec_w.Reset();
  log_fd.Reset();
  null_fd.Reset();
  if (pid < 0) return ErrnoError("fork/exec " + path, fork_errno);

  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(exec_r.Get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  exec_r.Reset();
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    // execve failed: collect the child so it leaves no zombie behind.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ErrnoError("fork/exec " + path, child_errno);
  }
  return pid;
}

bool ProcessAlive(pid_t pid) {
  // kill(0) and kill(-1) would address process groups: never a liveness test.
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A process that has ended but was not collected yet still answers
  // signal 0; it runs nothing and holds no socket.
  return !IsZombie(pid);
}

}  // namespace brinwex::platform
