#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/daemon/control.hpp"
#include "cli/daemon/lockfile.hpp"
#include "cli/daemon/sentinels.hpp"
#include "core/base/files.hpp"
#include "core/base/saturate.hpp"
#include "tui/sanitize.hpp"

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

// Messages of this command: see start.cpp.
}  // namespace

bool daemonGone(const System& sys, const std::string& lockPath, const std::string& socketPath, pid_t pid,
                nanoseconds limit) {
  if (limit.count() <= 0) return false;
  auto until = base::SaturatingAdd(sys.now(), limit);
  while (sys.now() < until) {
    bool ended = (pid > 0 && !sys.alive(pid)) || !exists(lockPath);
    if (ended && !sys.probe(socketPath)) return true;
    sys.sleep(200ms);
  }
  return false;
}

errors::Error forceStop(const System& sys, pid_t pid, nanoseconds wait, const std::string& lockPath,
                        const std::string& socketPath, base::File& out) {
  std::string pidText = std::to_string(pid);
  if (pid <= 0) {
    if (sys.probe(socketPath)) {
      return errors::Error::New("daemon: cannot force-stop: the socket " + socketPath +
                                " answers but the lock file names no process");
    }
    (void)out.Write("brinwex daemon is not running\n");
    return {};
  }
  if (!sys.alive(pid) || !sys.isDaemon(pid)) {
    if (sys.probe(socketPath)) {
      // Something still serves the socket: the lock is not simply stale,
      // and its process id is not one to kill on a guess.
      return errors::Error::New("daemon: cannot force-stop: pid " + pidText + " in " + lockPath +
                                (sys.alive(pid) ? " does not run brinwexd, so it was not killed" : " is not running") +
                                "; the socket " + socketPath + " still answers");
    }
    // A lock naming a dead process, or one whose id now belongs to another
    // program, is stale: nothing is signalled.
    ::unlink(lockPath.c_str());
    (void)out.Write("brinwex daemon is not running (stale lock removed)\n");
    return {};
  }
  if (auto e = sys.kill(pid, SIGKILL)) {
    return errors::Error::Wrapping("daemon: force kill pid " + pidText + ": " + e.Text(), e);
  }
  if (daemonGone(sys, lockPath, socketPath, pid, wait)) {
    ::unlink(lockPath.c_str());
    (void)out.Write("brinwex daemon force-stopped (pid " + pidText + ")\n");
    return {};
  }
  return ErrDrainTimeout;
}

errors::Error runDaemonStop(const System& sys, const std::string& configDir, const std::string& socketPath,
                            const StopOptions& opts, base::File& out) {
  std::string lockPath = base::JoinPath(configDir, "brinwexd.lock");
  auto lock = readLockFile(lockPath);
  pid_t pid = lock ? lock->pid : 0;
  std::string pidText = std::to_string(pid);

  if (!lock && !socketReachable(socketPath)) {
    (void)out.Write("brinwex daemon is not running\n");
    return {};
  }
  if (opts.force) return forceStop(sys, pid, opts.wait, lockPath, socketPath, out);

  auto link = sys.dial(socketPath);
  if (!link) {
    if (pid > 0 && sys.alive(pid)) return ErrDialWhileRunning;
    removeStaleSocket(socketPath);
    (void)out.Write("brinwex daemon is not running\n");
    return {};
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
    // The cause carries the service's own words: they reach the terminal
    // through main and the "Error:" line, so they pass the sanitiser.
    if (e) return errors::Error::Wrapping("daemon: shutdown call: " + tui::Sanitize(e.Text()), e);
  }
  if (!ok) return errors::Error::New("daemon: shutdown rejected by daemon");

  if (daemonGone(sys, lockPath, socketPath, pid, opts.wait)) {
    (void)out.Write("brinwex daemon stopped (pid " + pidText + ")\n");
    return {};
  }
  if (pid > 0 && sys.alive(pid)) {
    // The process id comes from a file: it is signalled only while it runs
    // brinwexd, never a program that took over the id.
    if (!sys.isDaemon(pid)) {
      return errors::Error::Wrapping(ErrDrainTimeout.Text() + "; pid " + pidText + " in " + lockPath +
                                         " does not run brinwexd, so it was not sent SIGTERM",
                                     ErrDrainTimeout);
    }
    if (!sys.kill(pid, SIGTERM) && daemonGone(sys, lockPath, socketPath, pid, 2s)) {
      (void)out.Write("brinwex daemon stopped after SIGTERM (pid " + pidText + ")\n");
      return {};
    }
  }
  return ErrDrainTimeout;
}

}  // namespace brinwex::daemon
