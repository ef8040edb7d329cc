#include "cli/daemon/control.hpp"
#include "cli/daemon/lockfile.hpp"
#include "cli/daemon/sentinels.hpp"
#include "core/base/files.hpp"
#include "core/base/saturate.hpp"

namespace brinwex::daemon {

using namespace std::chrono_literals;

namespace {

// Tries to connect at once and then every `every` until `limit` has passed.
bool pollConnect(const System& sys, const std::string& socket, nanoseconds every, base::Clock::time_point until) {
  for (;;) {
    if (sys.probe(socket)) return true;
    if (sys.now() >= until) return false;
    sys.sleep(every);
  }
}

// Messages of this command: the service has started (or already ran) by
// the time one is written, so a closed or full standard output changes
// nothing about the outcome, as with every other command.
// dialOK: the service already answers on the socket.
bool dialOK(const System& sys, const std::string& socket) { return pollConnect(sys, socket, 100ms, sys.now() + 1s); }

}  // namespace

errors::Error runDaemonStart(const System& sys, const std::string& configDir, const std::string& socketPath,
                             const StartOptions& opts, base::File& out, base::File& err) {
  nanoseconds wait = opts.wait.count() == 0 ? nanoseconds(10s) : opts.wait;
  std::string lockPath = base::JoinPath(configDir, "brinwexd.lock");

  if (dialOK(sys, socketPath)) {
    auto lock = readLockFile(lockPath);
    if (lock && lock->pid > 0) {
      (void)out.Write("brinwex daemon already running (pid " + std::to_string(lock->pid) + ", socket " + socketPath +
                      ")\n");
    } else {
      (void)out.Write("brinwex daemon already running (socket " + socketPath + ")\n");
    }
    return {};
  }

  auto bin = sys.daemonBin();
  if (!bin) return bin.error();
  std::vector<std::string> argv = {*bin, "--log-level=" + opts.log_level};

  if (opts.foreground) return sys.runAttached(argv, out, err);

  auto child = sys.spawn(argv);
  if (!child) return errors::Error::Wrap("failed to start brinwexd", child.error());
  pid_t pid = *child;
  auto childGone = [&] { return !sys.alive(pid); };

  sys.sleep(300ms);
  if (!childGone()) {
    // Until the socket answers, the child is watched as well: one that
    // ends meanwhile (another instance holds the lock, a bad flag) ends the
    // wait at once instead of running out the clock.
    auto until = base::SaturatingAdd(sys.now(), wait);
    for (;;) {
      if (sys.probe(socketPath)) {
        (void)out.Write("brinwex daemon started (pid " + std::to_string(pid) + ", socket " + socketPath + ")\n");
        return {};
      }
      if (childGone()) break;
      if (sys.now() >= until) return ErrReadyTimeout;
      sys.sleep(200ms);
    }
  }
  auto lock = readLockFile(lockPath);
  if (lock && lock->pid > 0 && lock->pid != pid && sys.alive(lock->pid)) return ErrAlreadyRunning;
  return errors::Error::New("daemon process exited immediately; check logs in " + configDir);
}

}  // namespace brinwex::daemon
