// StartDetached: a program started to outlive its caller (the service, the
// launchd kickstart), in a session of its own, its standard streams on the
// null device (or a log file), by argument vector and never through a
// shell. It is started through a double fork, so it is not this process's
// child: the system collects its exit and nothing here waits for it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/base/unique_fd.hpp"
#include "platform/procinfo.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"

namespace brinwex::platform {

namespace {

errors::Error ErrnoError(const std::string& prefix, int err) {
  return errors::Error::New(prefix + ": " + base::ErrnoText(err));
}

}  // namespace

errors::Result<pid_t> StartDetached(const std::vector<std::string>& argv, const std::optional<std::string>& log_path) {
  if (argv.empty() || argv[0].empty()) return errors::Error::New("exec: no command");

  base::UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return ErrnoError("open /dev/null", errno);
  base::UniqueFd log_fd;
  if (log_path) {
    log_fd.Reset(::open(log_path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!log_fd) return ErrnoError("open " + *log_path, errno);
  }
  const int out_fd = log_fd ? log_fd.Get() : null_fd.Get();

  SpawnSpec spec;
  spec.path = argv[0];
  spec.argv = argv;
  spec.stdin_fd = null_fd.Get();
  spec.stdout_fd = out_fd;
  spec.stderr_fd = out_fd;
  spec.new_session = true;
  spec.orphan = true;
  return Spawn(spec);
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
