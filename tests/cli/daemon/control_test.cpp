// The start and stop sequences over a scripted system: a clock that moves
// only when the code sleeps, a socket and processes that change state at
// given moments, and a record of every spawn, signal and request.
#include "cli/daemon/control.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "cli/daemon/sentinels.hpp"
#include "core/base/files.hpp"
#include "core/errors/envelope.hpp"
#include "support/scratch.hpp"

namespace brinwex::daemon {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Each test gets its own scratch directory, which is removed with everything in it when the Dir
// goes out of scope, so lock and socket files never carry over between cases or loop iterations.
class Dir {
 public:
  Dir() {
    path_ = MakeScratchDir("bwx-daemon");
  }
  ~Dir() { std::filesystem::remove_all(path_); }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(Join(name), std::ios::binary) << text;
  }
  // lstat does not follow links, so a symbolic link counts as present in its own right, even when
  // its target is gone.
  bool Exists(const std::string& name) const {
    struct stat st;
    return ::lstat(Join(name).c_str(), &st) == 0;
  }

 private:
  std::string path_;
};

// A unix socket file with nobody listening, as a dead service leaves it.
void MakeSocketFile(const std::string& path) {
  // bind alone creates the socket node on disk; closing without listen leaves a socket-type file
  // that refuses connections. The path must fit in sun_path, because snprintf cuts off anything
  // longer.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// Everything the code under test sees of the system goes through the lambdas built by Make, and
// they all read and write this one struct. Its fields are therefore both the script and the record
// of what happened. Each process's fate is a death time, compared against the time elapsed since
// t0.
struct Fake {
  base::Clock::time_point t0 = base::Clock::time_point() + 1000h;
  // Only sleep moves t, so a loop that never sleeps sees a frozen clock, and every wait in a test
  // is the sum of the recorded sleeps.
  base::Clock::time_point t = t0;
  // Every sleep the code asks for, in order; tests check both their size and their sum.
  std::vector<nanoseconds> sleeps;

  // The socket answers from this elapsed time on (never when absent).
  std::optional<nanoseconds> ready_at;
  int probes = 0;

  // Processes: pid → elapsed time it dies at (absent: lives on). Only pids
  // in `daemons` run brinwexd; `others` run something else.
  std::map<pid_t, std::optional<nanoseconds>> daemons;
  std::set<pid_t> others;
  // Read only when SIGTERM is sent. A pid missing from this map, or mapped to nullopt, keeps
  // running after the signal.
  std::map<pid_t, std::optional<nanoseconds>> die_after_signal;  // pid → delay after SIGTERM
  // The service runs under a name that does not look like brinwexd (a
  // symlink, a versioned binary, a wrapper): alive, but not isDaemon.
  bool misnamed = false;
  // The socket answers while any service in `daemons` runs.
  bool serves = false;
  // Every kill call in order, including calls that fail because the pid has gone.
  std::vector<std::pair<pid_t, int>> signals;
  std::string lock_to_remove_on_exit;

  std::vector<std::vector<std::string>> spawned;
  // The pid every spawn returns. Tests add it to daemons to decide how long the child lives.
  pid_t child = 5000;
  std::vector<std::vector<std::string>> attached;
  errors::Error attached_result;

  bool dial_fails = false;
  // When set, Shutdown returns this error before touching ok or any death time.
  errors::Error shutdown_error;
  bool shutdown_ok = true;
  std::optional<nanoseconds> exit_after_shutdown;  // the service exits this long after the reply
  // Every shutdown request received, recorded even when the call then fails.
  std::vector<ShutdownRequest> requests;

  nanoseconds Elapsed() const { return t - t0; }

  // A pid runs only if it is listed in daemons and either has no death time or the clock has not
  // yet reached it. At exactly the death time it is already gone: with a death time of 1 s, the
  // pid stops running after five 200 ms sleeps.
  bool Runs(pid_t pid) {
    auto it = daemons.find(pid);
    if (it == daemons.end()) return false;
    return !it->second || Elapsed() < *it->second;
  }
  bool AnyRuns() {
    for (const auto& [pid, death] : daemons) {
      if (Runs(pid)) return true;
    }
    return false;
  }

  // The lambdas capture this, so the Fake must outlive every System made from it. Each call gives
  // a fresh System over the same shared state.
  System Make() {
    System s;
    s.now = [this] { return t; };
    s.sleep = [this](nanoseconds d) {
      sleeps.push_back(d);
      t += d;
    };
    s.probe = [this](const std::string&) {
      probes++;
      // Answers once the scripted ready time has passed or, when serves is set, while any listed
      // service still runs.
      return (ready_at && Elapsed() >= *ready_at) || (serves && AnyRuns());
    };
    s.dial = [this](const std::string&) -> errors::Result<std::unique_ptr<ServiceLink>> {
      if (dial_fails) return errors::Error::New("ipc: dial: refused");
      struct Link : ServiceLink {
        Fake* f;
        explicit Link(Fake* fake) : f(fake) {}
        errors::Error Shutdown(const base::Context&, const ShutdownRequest& req, bool& ok) override {
          f->requests.push_back(req);
          if (f->shutdown_error) return f->shutdown_error;
          ok = f->shutdown_ok;
          // Gives every pid in daemons a death time this long after the reply, including pids
          // scripted to live on.
          if (f->exit_after_shutdown) {
            for (auto& [pid, death] : f->daemons) death = f->Elapsed() + *f->exit_after_shutdown;
          }
          return {};
        }
      };
      return std::unique_ptr<ServiceLink>(new Link(this));
    };
    s.daemonBin = [] { return errors::Result<std::string>(std::string("/opt/bin/brinwexd")); };
    s.spawn = [this](const std::vector<std::string>& argv) -> errors::Result<pid_t> {
      spawned.push_back(argv);
      return child;
    };
    s.runAttached = [this](const std::vector<std::string>& argv, base::File&, base::File&) {
      attached.push_back(argv);
      return attached_result;
    };
    // Pids in others are alive but never count as the service. misnamed hides a running service
    // from isDaemon while it stays alive.
    s.alive = [this](pid_t pid) { return Runs(pid) || others.count(pid) > 0; };
    s.isDaemon = [this](pid_t pid) { return Runs(pid) && !misnamed; };
    s.kill = [this](pid_t pid, int sig) -> errors::Error {
      signals.push_back({pid, sig});
      // A signal to a pid that is neither running nor in others fails, as kill does for a process
      // that has ended.
      if (!Runs(pid) && !others.count(pid)) return errors::Error::New("no such process");
      // SIGKILL sets the death time to now, so Runs is false straight after. Through operator[] it
      // also adds the pid to daemons if it was absent.
      if (sig == SIGKILL) daemons[pid] = Elapsed();
      if (sig == SIGTERM) {
        auto it = die_after_signal.find(pid);
        // SIGTERM ends the process only when die_after_signal gives it a delay.
        if (it != die_after_signal.end() && it->second) daemons[pid] = Elapsed() + *it->second;
      }
      return {};
    };
    return s;
  }
};

// Lock file text with pid 4242 on its first line and two further lines, the three parts
// readLockFile expects.
const char kLock[] = "4242\n/tmp/x.sock\n2026-01-01T00:00:00Z\n";

// Also used for Stop: holds the returned error and whatever was written to standard output.
struct StartRun {
  errors::Error err;
  std::string out;
};

// The error stream is collected but discarded; only standard output is compared.
StartRun Start(Fake& f, const Dir& d, StartOptions opts = {}) {
  auto out = base::File::Buffer();
  auto err = base::File::Buffer();
  auto e = runDaemonStart(f.Make(), d.path(), d.Join("brinwexd.sock"), opts, out, err);
  return {e, out.Contents()};
}

StartRun Stop(Fake& f, const Dir& d, StopOptions opts = {}) {
  auto out = base::File::Buffer();
  auto e = runDaemonStop(f.Make(), d.path(), d.Join("brinwexd.sock"), opts, out);
  return {e, out.Contents()};
}

// The socket answers at the first probe, so the pid is read from the lock file and nothing is
// spawned.
TEST(DaemonStart, AlreadyAnsweringPrintsThePidAndStartsNothing) {
  Dir d;
  d.Write("brinwexd.lock", kLock);
  Fake f;
  f.ready_at = 0s;
  auto r = Start(f, d);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.out, "brinwex daemon already running (pid 4242, socket " + d.Join("brinwexd.sock") + ")\n");
  EXPECT_TRUE(f.spawned.empty());
}

// A lock with no readable pid does not block the already-running report; the message just leaves
// out the pid part.
TEST(DaemonStart, AlreadyAnsweringWithABadLockLeavesThePidOut) {
  Dir d;
  d.Write("brinwexd.lock", "not-a-pid\nb\nc\n");
  Fake f;
  f.ready_at = 500ms;  // answers within the first second of probing
  auto r = Start(f, d);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.out, "brinwex daemon already running (socket " + d.Join("brinwexd.sock") + ")\n");
  EXPECT_TRUE(f.spawned.empty());
}

// The child lives on and the socket answers at 3 s, well inside the default wait. The log level
// reaches the child as a single --log-level= argument.
TEST(DaemonStart, SpawnsDetachedWithTheLogLevelAndWaitsForTheSocket) {
  Dir d;
  Fake f;
  f.daemons[f.child] = std::nullopt;
  f.ready_at = 3s;
  StartOptions o;
  o.log_level = "debug";
  auto r = Start(f, d, o);
  EXPECT_FALSE(r.err) << r.err.Text();
  ASSERT_EQ(f.spawned.size(), 1u);
  EXPECT_EQ(f.spawned[0], (std::vector<std::string>{"/opt/bin/brinwexd", "--log-level=debug"}));
  EXPECT_EQ(r.out, "brinwex daemon started (pid 5000, socket " + d.Join("brinwexd.sock") + ")\n");
}

// How long the readiness wait lasted: from after the 300 ms look at the
// child to the time-out.
nanoseconds ReadyWait(Fake& f) {
  // Worked through: with the default 10 s and no answer, total is 11.3 s, which leaves 10 s for
  // the wait. This holds only while the start sequence spends exactly 1 s probing first and 300 ms
  // before its look at the child.
  nanoseconds total = f.Elapsed();
  return total - 1s - 300ms;  // the already-running probe, then the look at the child
}

TEST(DaemonStart, ReadyTimeOutFollowsTheWaitFlag) {
  // A wait flag of 0 means the 10 s default. 500 ms shows up as 600 ms, so the time-out is noticed
  // at the first poll at or after the limit, never before it.
  struct Case {
    nanoseconds flag, waited;
  } cases[] = {{0s, 10s}, {3s, 3s}, {500ms, 600ms}};
  for (const auto& c : cases) {
    Dir d;
    Fake f;
    f.daemons[f.child] = std::nullopt;
    StartOptions o;
    o.wait = c.flag;
    auto r = Start(f, d, o);
    EXPECT_TRUE(errors::Is(r.err, ErrReadyTimeout)) << r.err.Text();
    EXPECT_EQ(ReadyWait(f), c.waited) << "wait flag " << c.flag.count();
    EXPECT_EQ(r.out, "");
  }
}

// A wait past the clock's range waits until the socket answers instead of
// wrapping into the past and giving up at once.
TEST(DaemonStart, AWaitPastTheClocksEndWaitsForTheSocket) {
  // Neither limit may turn into a deadline that is already past; the socket answering at 3 s must
  // still end the wait with success.
  for (nanoseconds wait : {nanoseconds::max(), nanoseconds(2562047h + 47min + 12s)}) {
    Dir d;
    Fake f;
    f.daemons[f.child] = std::nullopt;
    f.ready_at = 3s;
    StartOptions o;
    o.wait = wait;
    auto r = Start(f, d, o);
    EXPECT_FALSE(r.err) << wait.count() << ": " << r.err.Text();
    EXPECT_EQ(r.out, "brinwex daemon started (pid 5000, socket " + d.Join("brinwexd.sock") + ")\n");
  }
}

// The child dies at 100 ms while the lock names a live brinwexd that never answers, so start
// reports the existing instance instead of a crashed child.
TEST(DaemonStart, ChildThatExitsBecauseAnotherHoldsTheLock) {
  Dir d;
  d.Write("brinwexd.lock", kLock);
  Fake f;
  f.daemons[f.child] = 100ms;      // exits at once
  f.daemons[4242] = std::nullopt;  // the lock holder, a live brinwexd
  auto r = Start(f, d);
  EXPECT_TRUE(errors::Is(r.err, ErrAlreadyRunning)) << r.err.Text();
}

TEST(DaemonStart, ChildThatExitsOtherwise) {
  struct Case {
    std::string name, lock;
    bool holder_is_daemon;
  } cases[] = {
      {"no lock", "", false},
      {"lock names the child", "5000\nb\nc\n", false},
      {"lock names a process that has ended", kLock, false},
  };
  // In every case the child dies at 100 ms and no live service holds the lock: there is no lock,
  // the lock names the child itself, or it names pid 4242, which is not scripted to run.
  for (const auto& c : cases) {
    Dir d;
    if (!c.lock.empty()) d.Write("brinwexd.lock", c.lock);
    Fake f;
    f.daemons[f.child] = 100ms;
    auto r = Start(f, d);
    ASSERT_TRUE(r.err) << c.name;
    EXPECT_EQ(r.err.Text(), "daemon process exited immediately; check logs in " + d.path()) << c.name;
  }
}

// Foreground mode hands the same argv to runAttached instead of spawn and passes its error back
// unwrapped.
TEST(DaemonStart, ForegroundRunsAttachedAndReturnsTheExitError) {
  Dir d;
  Fake f;
  f.attached_result = errors::Error::New("exit status 3");
  StartOptions o;
  o.foreground = true;
  o.log_level = "warn";
  auto r = Start(f, d, o);
  EXPECT_EQ(r.err.Text(), "exit status 3");
  ASSERT_EQ(f.attached.size(), 1u);
  EXPECT_EQ(f.attached[0], (std::vector<std::string>{"/opt/bin/brinwexd", "--log-level=warn"}));
  EXPECT_TRUE(f.spawned.empty());
}

TEST(DaemonStart, SpawnFailureIsWrapped) {
  Dir d;
  Fake f;
  System s = f.Make();
  // Only spawn is replaced; the rest of the System stays scripted. The spawn error comes back with
  // a fixed prefix.
  s.spawn = [](const std::vector<std::string>&) -> errors::Result<pid_t> {
    return errors::Error::New("fork/exec /opt/bin/brinwexd: permission denied");
  };
  auto out = base::File::Buffer();
  auto err = base::File::Buffer();
  auto e = runDaemonStart(s, d.path(), d.Join("brinwexd.sock"), {}, out, err);
  EXPECT_EQ(e.Text(), "failed to start brinwexd: fork/exec /opt/bin/brinwexd: permission denied");
}

// With neither a lock file nor a socket file, no dial is tried, so no shutdown request is
// recorded.
TEST(DaemonStop, NothingRunning) {
  Dir d;
  Fake f;
  auto r = Stop(f, d);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.out, "brinwex daemon is not running\n");
  EXPECT_TRUE(f.requests.empty());
}

// A socket-type file that cannot be dialled is treated as left over and deleted.
TEST(DaemonStop, LeftoverSocketOfADeadServiceIsRemoved) {
  Dir d;
  MakeSocketFile(d.Join("brinwexd.sock"));
  Fake f;
  f.dial_fails = true;
  auto r = Stop(f, d);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.out, "brinwex daemon is not running\n");
  EXPECT_FALSE(d.Exists("brinwexd.sock"));
}

TEST(DaemonStop, SomethingElseAtTheSocketPathIsLeftAlone) {
  // Only a socket node is deleted; a regular file or a directory at the same path survives the
  // failed dial.
  for (bool directory : {false, true}) {
    Dir d;
    if (directory) {
      std::filesystem::create_directory(d.Join("brinwexd.sock"));
    } else {
      d.Write("brinwexd.sock", "user data");
    }
    Fake f;
    f.dial_fails = true;
    auto r = Stop(f, d);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.out, "brinwex daemon is not running\n");  // present, so a dial was tried
    EXPECT_TRUE(d.Exists("brinwexd.sock")) << (directory ? "directory" : "file");
  }
}

TEST(DaemonStop, ALinkToTheSocketCountsAsPresent) {
  // The socket reached through a symbolic link (no lock file): the service
  // is asked to shut down, and the link itself is never removed.
  Dir d;
  MakeSocketFile(d.Join("real.sock"));
  std::filesystem::create_symlink(d.Join("real.sock"), d.Join("brinwexd.sock"));
  {
    Fake f;
    auto r = Stop(f, d);
    EXPECT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(f.requests.size(), 1u);
  }
  {
    // With the dial failing, neither the link nor the socket it points to is deleted, unlike the
    // plain leftover socket above.
    Fake f;
    f.dial_fails = true;
    auto r = Stop(f, d);
    EXPECT_EQ(r.out, "brinwex daemon is not running\n");
    EXPECT_TRUE(d.Exists("brinwexd.sock"));
    EXPECT_TRUE(d.Exists("real.sock"));
  }
}

// A failed dial while the lock's pid runs as the service is its own error, not a report that
// nothing is running.
TEST(DaemonStop, DialFailsWhileTheLockedProcessRuns) {
  Dir d;
  d.Write("brinwexd.lock", kLock);
  Fake f;
  f.dial_fails = true;
  f.daemons[4242] = std::nullopt;
  auto r = Stop(f, d);
  EXPECT_TRUE(errors::Is(r.err, ErrDialWhileRunning));
}

TEST(DaemonStop, GraceSecondsAreWholeSeconds) {
  struct Case {
    nanoseconds grace;
    std::optional<int64_t> sent;
  } cases[] = {{1500ms, 1}, {0s, std::nullopt}, {999ms, std::nullopt}, {10s, 10}};
  for (const auto& c : cases) {
    Dir d;
    d.Write("brinwexd.lock", kLock);
    Fake f;
    f.daemons[4242] = std::nullopt;
    // The service exits 100 ms after the reply, so the stop succeeds without any signal.
    f.exit_after_shutdown = 100ms;
    StopOptions o;
    o.grace = c.grace;
    auto r = Stop(f, d, o);
    EXPECT_FALSE(r.err) << r.err.Text();
    ASSERT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.requests[0].reason, "brinwex daemon stop");
    EXPECT_EQ(f.requests[0].grace_seconds, c.sent);
    EXPECT_EQ(r.out, "brinwex daemon stopped (pid 4242)\n");
    EXPECT_TRUE(f.signals.empty());
  }
}

TEST(DaemonStop, ShutdownFailures) {
  {
    Dir d;
    d.Write("brinwexd.lock", kLock);
    Fake f;
    f.daemons[4242] = std::nullopt;
    f.shutdown_error = errors::Error::New("context deadline exceeded");
    EXPECT_EQ(Stop(f, d).err.Text(), "daemon: shutdown call: context deadline exceeded");
  }
  {
    Dir d;
    d.Write("brinwexd.lock", kLock);
    Fake f;
    f.daemons[4242] = std::nullopt;
    f.shutdown_ok = false;
    EXPECT_EQ(Stop(f, d).err.Text(), "daemon: shutdown rejected by daemon");
  }
}

TEST(DaemonStop, WaitZeroSendsSigtermRightAfterTheReply) {
  Dir d;
  d.Write("brinwexd.lock", kLock);
  Fake f;
  f.daemons[4242] = std::nullopt;
  // The service ignores the shutdown but dies 500 ms after SIGTERM. With wait 0 the signal goes
  // right after the reply, and the whole stop ends within 2 s.
  f.die_after_signal[4242] = 500ms;
  StopOptions o;
  o.wait = 0s;
  auto r = Stop(f, d, o);
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out, "brinwex daemon stopped after SIGTERM (pid 4242)\n");
  ASSERT_EQ(f.signals.size(), 1u);
  EXPECT_EQ(f.signals[0], std::make_pair(pid_t(4242), SIGTERM));
  EXPECT_LE(f.Elapsed(), 2s);
}

TEST(DaemonStop, IgnoredSigtermEndsInDrainTimeoutAfterTwoSeconds) {
  Dir d;
  d.Write("brinwexd.lock", kLock);
  Fake f;
  f.daemons[4242] = std::nullopt;  // ignores shutdown and SIGTERM
  StopOptions o;
  o.wait = 1s;
  auto r = Stop(f, d, o);
  EXPECT_TRUE(errors::Is(r.err, ErrDrainTimeout));
  EXPECT_EQ(f.Elapsed(), 3s);  // the wait, then 2 s after SIGTERM
  EXPECT_EQ(r.out, "");
}

TEST(DaemonStop, LockFileRemovalCountsAsGone) {
  Dir d;
  d.Write("brinwexd.lock", kLock);
  Fake f;
  f.daemons[4242] = std::nullopt;
  System s = f.Make();
  auto sleep = s.sleep;
  // Wraps the scripted sleep so the lock file vanishes after the first pause. Pid 4242 still runs,
  // yet the stop reports success and sends no signal.
  s.sleep = [&](nanoseconds n) {
    sleep(n);
    std::filesystem::remove(d.Join("brinwexd.lock"));
  };
  auto out = base::File::Buffer();
  auto e = runDaemonStop(s, d.path(), d.Join("brinwexd.sock"), {}, out);
  EXPECT_FALSE(e);
  EXPECT_EQ(out.Contents(), "brinwex daemon stopped (pid 4242)\n");
}

TEST(DaemonStop, PidThatNoLongerRunsTheServiceIsNeverSignalled) {
  Dir d;
  d.Write("brinwexd.lock", kLock);
  Fake f;
  f.others.insert(4242);  // the id now belongs to an unrelated process
  StopOptions o;
  o.wait = 0s;
  auto r = Stop(f, d, o);
  // With wait 0 the drain times out at once. Because isDaemon is false for 4242, the error
  // explains why no SIGTERM was sent.
  EXPECT_TRUE(errors::Is(r.err, ErrDrainTimeout)) << r.err.Text();
  EXPECT_EQ(r.err.Text(), "daemon: timed out waiting for daemon to drain; pid 4242 in " + d.Join("brinwexd.lock") +
                              " does not run brinwexd, so it was not sent SIGTERM");
  EXPECT_TRUE(f.signals.empty());
  EXPECT_EQ(r.out, "");
}

// Each case starts with an empty regular file at the socket path. A lock without a pid leaves
// everything in place; a pid that has gone, or now belongs to another program, only costs the lock
// file; a live service gets SIGKILL. No case sends a shutdown request.
TEST(DaemonForceStop, Table) {
  struct Case {
    std::string name;
    std::string lock;
    bool daemon, other;
    std::string out;
    bool lock_left;
    std::vector<std::pair<pid_t, int>> signals;
  } cases[] = {
      {"no readable pid, socket present", "garbage", false, false, "brinwex daemon is not running\n", true, {}},
      {"dead process", kLock, false, false, "brinwex daemon is not running (stale lock removed)\n", false, {}},
      {"pid reused by another program",
       kLock,
       false,
       true,
       "brinwex daemon is not running (stale lock removed)\n",
       false,
       {}},
      {"live service", kLock, true, false, "brinwex daemon force-stopped (pid 4242)\n", false, {{4242, SIGKILL}}},
  };
  for (const auto& c : cases) {
    Dir d;
    d.Write("brinwexd.lock", c.lock);
    d.Write("brinwexd.sock", "");
    Fake f;
    if (c.daemon) f.daemons[4242] = std::nullopt;
    if (c.other) f.others.insert(4242);
    StopOptions o;
    o.force = true;
    auto r = Stop(f, d, o);
    EXPECT_FALSE(r.err) << c.name << ": " << r.err.Text();
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(d.Exists("brinwexd.lock"), c.lock_left) << c.name;
    EXPECT_EQ(f.signals, c.signals) << c.name;
    EXPECT_TRUE(d.Exists("brinwexd.sock")) << c.name;  // force stop leaves the socket file
    EXPECT_TRUE(f.requests.empty()) << c.name;
  }
}

TEST(DaemonForceStop, KillFailureIsWrapped) {
  Dir d;
  Fake f;
  f.daemons[4242] = std::nullopt;
  System s = f.Make();
  s.kill = [](pid_t, int) { return errors::Error::New("operation not permitted"); };
  auto out = base::File::Buffer();
  // Calls forceStop directly, with pid 4242 and a lock path that does not exist; the kill error is
  // prefixed with the pid.
  auto e = forceStop(s, 4242, 1s, d.Join("brinwexd.lock"), d.Join("brinwexd.sock"), out);
  EXPECT_EQ(e.Text(), "daemon: force kill pid 4242: operation not permitted");
}

TEST(DaemonGone, ZeroLimitAnswersAtOnceWithoutLooking) {
  Dir d;
  Fake f;
  int looks = 0;
  System s = f.Make();
  s.alive = [&](pid_t) {
    looks++;
    return false;
  };
  s.probe = [&](const std::string&) {
    looks++;
    return false;
  };
  // A limit of zero or below returns false before any alive check, probe or sleep.
  EXPECT_FALSE(daemonGone(s, d.Join("missing.lock"), d.Join("brinwexd.sock"), 4242, 0s));
  EXPECT_FALSE(daemonGone(s, d.Join("missing.lock"), d.Join("brinwexd.sock"), 4242, -1s));
  EXPECT_EQ(looks, 0);
  EXPECT_TRUE(f.sleeps.empty());
}

TEST(DaemonGone, PollsEveryTwoHundredMilliseconds) {
  // Limits past the clock's range wait as long as any other.
  for (nanoseconds limit : {nanoseconds(5s), nanoseconds::max(), nanoseconds(2562047h + 47min + 12s)}) {
    Dir d;
    d.Write("brinwexd.lock", kLock);
    Fake f;
    // The service dies at 1 s. Polling in 200 ms steps sees it gone after exactly five sleeps,
    // whatever the limit, so a huge limit must neither end the loop early nor stretch it.
    f.daemons[4242] = 1s;
    EXPECT_TRUE(daemonGone(f.Make(), d.Join("brinwexd.lock"), d.Join("brinwexd.sock"), 4242, limit)) << limit.count();
    EXPECT_EQ(f.Elapsed(), 1s) << limit.count();
    EXPECT_THAT(f.sleeps, ::testing::Each(200ms));
  }
}

// A service whose executable is not called brinwexd (a symlink, a
// versioned binary, a wrapper) is alive for as long as signal 0 says so.
TEST(DaemonStop, MisnamedServiceCountsAsStoppedOnlyOnceItHasEnded) {
  Dir d;
  d.Write("brinwexd.lock", kLock);
  Fake f;
  f.daemons[4242] = std::nullopt;
  f.misnamed = true;
  f.serves = true;
  // The service keeps answering on the socket until it exits 1 s after the reply. Success may
  // therefore only come at or after 1 s, and no signal is sent because isDaemon is false.
  f.exit_after_shutdown = 1s;
  auto r = Stop(f, d);
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out, "brinwex daemon stopped (pid 4242)\n");
  EXPECT_GE(f.Elapsed(), 1s);
  EXPECT_TRUE(f.signals.empty());
}

TEST(DaemonStop, MisnamedServiceThatIgnoresShutdownIsReportedNotSignalled) {
  Dir d;
  d.Write("brinwexd.lock", kLock);
  Fake f;
  f.daemons[4242] = std::nullopt;  // answers "shutdown" but keeps running
  f.misnamed = true;
  f.serves = true;
  StopOptions o;
  // With a 1 s wait, the service that keeps running ends in a drain time-out naming the lock's
  // pid, rather than being signalled.
  o.wait = 1s;
  auto r = Stop(f, d, o);
  EXPECT_TRUE(errors::Is(r.err, ErrDrainTimeout)) << r.err.Text();
  EXPECT_THAT(r.err.Text(), HasSubstr("pid 4242 in " + d.Join("brinwexd.lock") +
                                      " does not run brinwexd, so it was not sent SIGTERM"));
  EXPECT_TRUE(f.signals.empty());
  EXPECT_EQ(r.out, "");
  EXPECT_GE(f.Elapsed(), 1s);
}

TEST(DaemonStop, NeverStoppedWhileTheSocketAnswers) {
  // No lock file at all, or one whose process has ended: while something
  // still answers on the socket the service has not gone.
  for (bool lock : {false, true}) {
    Dir d;
    d.Write("brinwexd.sock", "");
    // Pid 4243 in this lock is not scripted, so it appears to have ended. Pid 4242, named in no
    // lock, keeps the socket answering.
    if (lock) d.Write("brinwexd.lock", "4243\nb\nc\n");
    Fake f;
    f.daemons[4242] = std::nullopt;  // serves without publishing its pid
    f.serves = true;
    StopOptions o;
    o.wait = 1s;
    auto r = Stop(f, d, o);
    EXPECT_TRUE(errors::Is(r.err, ErrDrainTimeout)) << r.err.Text();
    EXPECT_EQ(r.out, "") << (lock ? "lock of an ended process" : "no lock");
    EXPECT_TRUE(f.signals.empty());
  }
}

TEST(DaemonStop, ServiceTextInTheShutdownErrorIsSanitised) {
  Dir d;
  d.Write("brinwexd.lock", kLock);
  Fake f;
  f.daemons[4242] = std::nullopt;
  errors::ErrorEnvelope env;
  env.Code = errors::ErrInvalidArgument;
  // The service's message carries raw control bytes. The expected text is what the command must
  // print in their place, with the error code kept as a prefix.
  env.Message =
      "\x1b]0;owned\x07\x1b[2Jbad\x9b"
      "2J";
  f.shutdown_error = errors::Error::FromEnvelope(env);
  auto r = Stop(f, d);
  EXPECT_EQ(r.err.Text(), "daemon: shutdown call: ErrInvalidArgument: \u241b]0;owned\u2407\u241b[2Jbad\ufffd2J");
  EXPECT_TRUE(errors::AsEnvelope(r.err).has_value());  // the cause stays wrapped
}

// Standard output that refuses every write: the outcome has already
// happened, so the command succeeds all the same.
class FullOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every write to /dev/full fails for lack of space, which gives a stream that refuses all
    // output.
    fd_ = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }
  base::File Out() const { return base::File::FromFd(fd_); }
  int fd_ = -1;
};

TEST_F(FullOutput, StartSucceeds) {
  Dir d;
  Fake f;
  f.daemons[f.child] = std::nullopt;
  f.ready_at = 2s;
  auto out = Out();
  auto err = base::File::Buffer();
  EXPECT_FALSE(runDaemonStart(f.Make(), d.path(), d.Join("brinwexd.sock"), {}, out, err));
  ASSERT_TRUE(out.Write("x"));  // the stream does refuse writes
  Fake again;
  again.ready_at = 0s;
  // A second run over the same directory, where the socket already answers, covers the
  // already-running message too.
  EXPECT_FALSE(runDaemonStart(again.Make(), d.path(), d.Join("brinwexd.sock"), {}, out, err));
}

// Covers a normal stop, the not-running report and a force stop; each must still return no error,
// and the force stop must still send its kill.
TEST_F(FullOutput, StopSucceeds) {
  {
    Dir d;
    d.Write("brinwexd.lock", kLock);
    Fake f;
    f.daemons[4242] = std::nullopt;
    f.exit_after_shutdown = 100ms;
    auto out = Out();
    EXPECT_FALSE(runDaemonStop(f.Make(), d.path(), d.Join("brinwexd.sock"), {}, out));
  }
  {
    Dir d;
    Fake f;
    auto out = Out();
    EXPECT_FALSE(runDaemonStop(f.Make(), d.path(), d.Join("brinwexd.sock"), {}, out));
  }
  {
    Dir d;
    d.Write("brinwexd.lock", kLock);
    Fake f;
    f.daemons[4242] = std::nullopt;
    StopOptions o;
    o.force = true;
    auto out = Out();
    EXPECT_FALSE(runDaemonStop(f.Make(), d.path(), d.Join("brinwexd.sock"), o, out));
    EXPECT_EQ(f.signals, (std::vector<std::pair<pid_t, int>>{{4242, SIGKILL}}));
  }
}

// The child is watched for the whole readiness wait, not only at the first
// look after 300 ms.
TEST(DaemonStart, ChildThatEndsDuringTheWaitEndsItAtOnce) {
  struct Case {
    std::string name;
    bool holder;
    std::string error;
  } cases[] = {
      {"another instance holds the lock", true, "daemon: another brinwexd is running"},
      {"nothing else runs", false, ""},
  };
  for (const auto& c : cases) {
    Dir d;
    Fake f;
    if (c.holder) {
      d.Write("brinwexd.lock", kLock);
      f.daemons[4242] = std::nullopt;  // never answers on the socket
    }
    // The child dies at 2 s into a 30 s wait. The error must arrive within the 1 s probe phase
    // plus 2 s plus one 200 ms step, not at the time-out.
    f.daemons[f.child] = 2s;
    StartOptions o;
    o.wait = 30s;
    auto r = Start(f, d, o);
    ASSERT_TRUE(r.err) << c.name;
    if (c.holder) {
      EXPECT_TRUE(errors::Is(r.err, ErrAlreadyRunning)) << r.err.Text();
    } else {
      EXPECT_EQ(r.err.Text(), "daemon process exited immediately; check logs in " + d.path());
    }
    EXPECT_LE(f.Elapsed(), 1s + 2s + 200ms) << c.name;  // probing, then the child's life
    EXPECT_EQ(r.out, "") << c.name;
  }
}

TEST(DaemonForceStop, NothingIsKilledWhileTheSocketAnswersForAnotherName) {
  struct Case {
    std::string name;
    bool misnamed_service, other_program;
    std::string error;
  } cases[] = {
      {"service under another name", true, false, " does not run brinwexd, so it was not killed; the socket "},
      {"pid now someone else's, socket served", false, true,
       " does not run brinwexd, so it was not killed; the socket "},
  };
  // While the socket answers and the lock's pid fails isDaemon, force-stop refuses: nothing is
  // killed, the lock stays, and the error names both paths.
  for (const auto& c : cases) {
    Dir d;
    d.Write("brinwexd.lock", kLock);
    Fake f;
    if (c.misnamed_service) {
      f.daemons[4242] = std::nullopt;
      f.misnamed = true;
    }
    if (c.other_program) {
      f.others.insert(4242);
      // Pid 777 serves the socket but is named in no lock, while 4242 now runs another program.
      f.daemons[777] = std::nullopt;
    }
    f.serves = true;
    StopOptions o;
    o.force = true;
    auto r = Stop(f, d, o);
    ASSERT_TRUE(r.err) << c.name;
    EXPECT_THAT(r.err.Text(), HasSubstr("daemon: cannot force-stop: pid 4242 in " + d.Join("brinwexd.lock") + c.error +
                                        d.Join("brinwexd.sock") + " still answers"))
        << c.name;
    EXPECT_TRUE(f.signals.empty()) << c.name;
    EXPECT_TRUE(d.Exists("brinwexd.lock")) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

}  // namespace
}  // namespace brinwex::daemon
