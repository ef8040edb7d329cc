// Starting and stopping brinwexd: the actions behind "daemon start" and
// "daemon stop". Everything they touch outside the configuration directory
// (clock and sleeps, the socket, processes and signals, the service's
// "shutdown" request) comes in through System, so tests run the whole
// sequences without real waits. Outcomes are errors::Error values; the
// sentinels in sentinels.hpp carry the ones the exit mapping tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/file.hpp"
#include "core/errors/error.hpp"

namespace brinwex::daemon {

using std::chrono::nanoseconds;

// The "shutdown" request as this group sends it.
struct ShutdownRequest {
  std::string reason;
  std::optional<int64_t> grace_seconds;  // absent: member left out
};

// One connection to the service, open for a single request.
class ServiceLink {
 public:
  virtual ~ServiceLink() = default;
  // Sends "shutdown" and sets ok from the reply.
  virtual errors::Error Shutdown(const base::Context& ctx, const ShutdownRequest& req, bool& ok) = 0;
};

struct System {
  std::function<base::Clock::time_point()> now;
  std::function<void(nanoseconds)> sleep;
  // Connects to the socket and closes the connection at once; true when it opened.
  std::function<bool(const std::string& socket)> probe;
  // A connection for the stop request ("ipc: dial: ..." on failure).
  std::function<errors::Result<std::unique_ptr<ServiceLink>>(const std::string& socket)> dial;
  // The service program's path (resolveDaemonBin).
  std::function<errors::Result<std::string>()> daemonBin;
  // Starts argv detached in a new session, not as a child of this process
  // (the system collects its exit); its end shows through alive.
  std::function<errors::Result<pid_t>(const std::vector<std::string>& argv)> spawn;
  // Runs argv attached to out and err and returns its exit error.
  std::function<errors::Error(const std::vector<std::string>& argv, base::File& out, base::File& err)> runAttached;
  // Whether pid runs: signal 0 succeeds (a zombie waiting to be collected
  // does not count). This is the only liveness test of this group.
  std::function<bool(pid_t)> alive;
  // pid runs brinwexd (looksLikeDaemon). Asked only before a signal goes to
  // a process id taken from the lock file, so that a pid reused by another
  // program is never signalled.
  std::function<bool(pid_t)> isDaemon;
  std::function<errors::Error(pid_t, int sig)> kill;
};

// The real clock, sockets, processes and service connection.
System RealSystem();

// Decides whether a process is brinwexd, before any signal goes to a
// process id taken from the lock file. Yes when the executable's base name
// is "brinwexd". A service written as a script runs under its interpreter,
// so yes also when all of these hold: the script path, argv[1] (argv[2]
// after one interpreter option such as "-u"), is absolute with the base
// name "brinwexd"; its first line (firstLine) is a "#!" line; and the
// interpreter that line names ("#!/usr/bin/python3", or the program after
// "#!/usr/bin/env") is the running executable, compared by base name with
// the executable's allowed to carry a version suffix ("python3" runs as
// "python3.11"). Anything else, an unreadable process included, is not.
bool looksLikeDaemon(const std::string& exe, const std::vector<std::string>& argv,
                     const std::function<std::string(const std::string& path)>& firstLine);

// "brinwexd" beside this program's executable when such an entry exists,
// else looked up on PATH (absolute entries only). Failure:
// "cannot locate brinwexd binary: %w".
errors::Result<std::string> resolveDaemonBin();

struct StartOptions {
  bool foreground = false;
  nanoseconds wait{0};  // 0 means 10 s
  std::string log_level = "info";
};

struct StopOptions {
  nanoseconds grace = std::chrono::seconds(10);
  nanoseconds wait = std::chrono::seconds(15);
  bool force = false;
};

// Messages go to out; a failed write there (a closed or full standard
// output) does not change the outcome, which has already happened.
//
// Start watches its child for the whole readiness wait: a child that ends
// before the socket answers ends the wait at once, with ErrAlreadyRunning
// when the lock names another live process, else "daemon process exited
// immediately; check logs in %s".
errors::Error runDaemonStart(const System& sys, const std::string& configDir, const std::string& socketPath,
                             const StartOptions& opts, base::File& out, base::File& err);
// Stop never reports success while the socket still answers. When the
// service outlasts the wait and the lock's process id does not run
// brinwexd, no signal is sent and the error says so (ErrDrainTimeout).
// Service text in errors passes the terminal sanitiser.
errors::Error runDaemonStop(const System& sys, const std::string& configDir, const std::string& socketPath,
                            const StopOptions& opts, base::File& out);
errors::Error forceStop(const System& sys, pid_t pid, nanoseconds wait, const std::string& lockPath,
                        const std::string& socketPath, base::File& out);
// True once the socket no longer answers and either pid (when above 0) has
// ended or the lock file is gone; checked every 200 ms until limit has
// passed. A limit of zero or less answers false at once.
bool daemonGone(const System& sys, const std::string& lockPath, const std::string& socketPath, pid_t pid,
                nanoseconds limit);

}  // namespace brinwex::daemon
