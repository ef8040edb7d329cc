#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/daemon/control.hpp"
#include "cli/daemon/lockfile.hpp"
#include "cli/daemon/sentinels.hpp"
#include "core/base/files.hpp"

namespace brinwex::daemon {

using namespace std::chrono_literals;

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// socketReachable: something the service could have left at the socket
// path (a socket, a regular file or a directory), also when reached through
// a symbolic link. No connection is tried.
bool socketReachable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISSOCK(st.st_mode) || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

// Removes path only when it is a socket: whatever else sits there (a
// user's file, a directory, a link to elsewhere) is not ours to delete.
void removeStaleSocket(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
}

}  // namespace

bool daemonGone(const System& sys, const std::string& lockPath, pid_t pid, nanoseconds limit) {
  if (limit.count() <= 0) return false;
  auto until = sys.now() + limit;
  while (sys.now() < until) {
    if ((pid > 0 && !sys.isDaemon(pid)) || !exists(lockPath)) return true;
    sys.sleep(200ms);
  }
  return false;
}

errors::Error forceStop(const System& sys, pid_t pid, nanoseconds wait, const std::string& lockPath,
                        base::File& out) {
  if (pid <= 0) return out.Write("brinwex daemon is not running\n");
  // A lock naming a dead process, or one that runs something other than
  // brinwexd (its id was reused), is stale: nothing is signalled.
  if (!sys.isDaemon(pid)) {
    ::unlink(lockPath.c_str());
    return out.Write("brinwex daemon is not running (stale lock removed)\n");
  }
  if (auto e = sys.kill(pid, SIGKILL)) {
    return errors::Error::Wrapping("daemon: force kill pid " + std::to_string(pid) + ": " + e.Text(), e);
  }
  if (daemonGone(sys, lockPath, pid, wait)) {
    ::unlink(lockPath.c_str());
    return out.Write("brinwex daemon force-stopped (pid " + std::to_string(pid) + ")\n");
  }
  return ErrDrainTimeout;
}

errors::Error runDaemonStop(const System& sys, const std::string& configDir, const std::string& socketPath,
                            const StopOptions& opts, base::File& out) {
  std::string lockPath = base::JoinPath(configDir, "brinwexd.lock");
  auto lock = readLockFile(lockPath);
  pid_t pid = lock ? lock->pid : 0;

  if (!lock && !socketReachable(socketPath)) return out.Write("brinwex daemon is not running\n");
  if (opts.force) return forceStop(sys, pid, opts.wait, lockPath, out);

  auto link = sys.dial(socketPath);
  if (!link) {
    if (pid > 0 && sys.isDaemon(pid)) return ErrDialWhileRunning;
    removeStaleSocket(socketPath);
    return out.Write("brinwex daemon is not running\n");
  }

  ShutdownRequest req;
  req.reason = "brinwex daemon stop";
  int64_t grace = std::chrono::duration_cast<std::chrono::seconds>(opts.grace).count();
  if (grace > 0) req.grace_seconds = grace;
  bool ok = false;
  {
    auto ctx = base::Context::WithTimeout(base::Context::Background(), 5s);
    errors::Error e = (*link)->Shutdown(ctx, req, ok);
    ctx.Cancel();
    if (e) return errors::Error::Wrap("daemon: shutdown call", e);
  }
  if (!ok) return errors::Error::New("daemon: shutdown rejected by daemon");

  if (daemonGone(sys, lockPath, pid, opts.wait)) {
    return out.Write("brinwex daemon stopped (pid " + std::to_string(pid) + ")\n");
  }
  if (pid > 0) {
    // Checked again right before the signal: a process id that no longer
    // runs brinwexd means the service has gone and the id is someone else's.
    if (!sys.isDaemon(pid)) return out.Write("brinwex daemon stopped (pid " + std::to_string(pid) + ")\n");
    if (!sys.kill(pid, SIGTERM) && daemonGone(sys, lockPath, pid, 2s)) {
      return out.Write("brinwex daemon stopped after SIGTERM (pid " + std::to_string(pid) + ")\n");
    }
  }
  return ErrDrainTimeout;
}

}  // namespace brinwex::daemon
