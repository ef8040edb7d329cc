#include "cli/cleanup/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "cli/cleanup/envinject/envinject.hpp"
#include "cli/cleanup/userdata/userdata.hpp"
#include "core/base/files.hpp"

namespace brinwex::cleanup {

namespace {

int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Waits until the service's lock file is gone, at most `limit`; a lock
// still present afterwards does not stop the run. Returns false when the
// context was cancelled while the lock was still there.
bool waitForLockGone(const base::Context& ctx, const std::string& lock, std::chrono::milliseconds limit,
                     std::chrono::milliseconds poll) {
  auto deadline = base::Clock::now() + limit;
  while (exists(lock)) {
    if (ctx.Done()) return false;
    auto left = deadline - base::Clock::now();
    if (left <= base::Clock::duration::zero()) return true;
    // Plain sleeps between checks: a cancellation is seen within one poll.
    std::this_thread::sleep_for(std::min<base::Clock::duration>(poll, left));
  }
  return true;
}

void writeCleanupLock(const userfiles::Resolver& r) {
  if (base::MkdirAll(r.ConfigDir(), 0755)) return;
  std::string text = std::to_string(::getpid()) + "\n" + std::to_string(nowMillis()) + "\n";
  base::AtomicWriteOptions o;
  o.mode = 0600;
  (void)base::WriteFileAtomic(r.CleanupLockFile(), text, o);
}

}  // namespace

errors::Result<Summary> Run(const base::Context& ctx, const Options& opts) { return RunWith(ctx, opts, RunDeps{}); }

errors::Result<Summary> RunWith(const base::Context& ctx, const Options& opts, const RunDeps& deps) {
  auto resolved = deps.newResolver();
  if (!resolved) return errors::Error::Wrap("cleanup: resolve paths", resolved.error());
  userfiles::Resolver r = *resolved;
  if (!opts.ConfigDirOverride.empty()) r.SetConfigDirOverride(opts.ConfigDirOverride);

  // A cancelled context (an interrupt) stops the run between steps: a step
  // that has started finishes (its launchctl child is stopped with the
  // context), the ones after it do not start and are recorded as not done.
  Summary s;
  auto mayStart = [&](const char* notDone) {
    if (!ctx.Done()) return true;
    s.interrupted = true;
    s.errors.push_back(std::string("interrupted: ") + notDone);
    return false;
  };

  if (!opts.DryRun && !ctx.Done()) writeCleanupLock(r);

  if (mayStart("shell start-up files not cleaned")) {
    auto rc = envinject::Uninject(opts, r);
    s.rcBlocksRemoved = static_cast<int64_t>(rc.Changed.size());
    if (opts.DryRun) {
      for (const auto& path : rc.Changed) s.actions.push_back("would remove the managed block from " + path);
    }
    s.errors.insert(s.errors.end(), rc.Errors.begin(), rc.Errors.end());
    s.notes = std::move(rc.Notes);
  }

  if (mayStart("launch agent not unregistered")) {
    std::unique_ptr<service::Runner> own;
    service::Runner* runner = deps.runner;
    if (!runner) {
      own = service::NewExecRunner();
      runner = own.get();
    }
    auto svc = service::Unregister(ctx, opts, r, *runner);
    s.serviceFileRemoved = svc.Removed;
    s.serviceUnloadSucceeded = svc.Succeeded;
    s.serviceUnloadFailedAllowed = svc.FailedAllowed;
    s.serviceUnloadSkipped = svc.Skipped;
    s.errors.insert(s.errors.end(), svc.Errors.begin(), svc.Errors.end());
    if (opts.DryRun && !svc.Skipped) {
      if (opts.UnloadService) {
        s.actions.push_back("would run launchctl bootout " + service::AgentTarget());
      }
      s.actions.push_back("would remove " + r.LaunchAgentPlist());
    }
  }

  if (opts.UnloadService && !opts.DryRun && mayStart("the service's exit was not awaited")) {
    if (!waitForLockGone(ctx, r.LockFile(), deps.lockWait, deps.lockPoll)) {
      s.interrupted = true;
      s.errors.push_back("interrupted: stopped waiting for the service to exit");
    }
  }
  if (opts.UnloadService && opts.DryRun && exists(r.LockFile())) {
    s.actions.push_back("would wait for the service to exit (until " + r.LockFile() + " is gone)");
  }

  if (!opts.KeepData && mayStart("user data not wiped")) {
    // Between any two removals: an interrupt in the middle of a large
    // logs folder stops it there.
    auto wipe = userdata::Wipe(opts, r, [&ctx] { return ctx.Done(); });
    s.userDataFilesRemoved = static_cast<int64_t>(wipe.FilesRemoved.size());
    s.userDataFilesSkipped = static_cast<int64_t>(wipe.FilesSkipped.size());
    s.errors.insert(s.errors.end(), wipe.Errors.begin(), wipe.Errors.end());
    if (wipe.Interrupted) s.interrupted = true;
    if (opts.DryRun) {
      for (const auto& path : wipe.FilesRemoved) s.actions.push_back("would remove " + path);
      for (const auto& path : wipe.DirsRemoved) s.actions.push_back("would remove " + path + " and everything in it");
      s.actions.push_back("would remove " + r.ConfigDir() + " if nothing else is left in it");
    }
  }

  s.cleanupDataRequested = !opts.KeepData;
  s.dryRun = opts.DryRun;
  return s;
}

}  // namespace brinwex::cleanup
