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
// still present afterwards does not stop the run.
void waitForLockGone(const base::Context& ctx, const std::string& lock, std::chrono::milliseconds limit,
                     std::chrono::milliseconds poll) {
  auto deadline = base::Clock::now() + limit;
  while (exists(lock)) {
    auto left = deadline - base::Clock::now();
    if (left <= base::Clock::duration::zero() || ctx.Done()) return;
    // Plain sleeps between checks: a cancellation is seen within one poll.
    std::this_thread::sleep_for(std::min<base::Clock::duration>(poll, left));
  }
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

  if (!opts.DryRun) writeCleanupLock(r);

  auto rc = envinject::Uninject(opts, r);

  std::unique_ptr<service::Runner> own;
  service::Runner* runner = deps.runner;
  if (!runner) {
    own = service::NewExecRunner();
    runner = own.get();
  }
  auto svc = service::Unregister(ctx, opts, r, *runner);

  if (opts.UnloadService && !opts.DryRun) waitForLockGone(ctx, r.LockFile(), deps.lockWait, deps.lockPoll);

  userdata::WipeResult wipe;
  if (!opts.KeepData) wipe = userdata::Wipe(opts, r);

  Summary s;
  s.rcBlocksRemoved = static_cast<int64_t>(rc.Changed.size());
  s.serviceFileRemoved = svc.Removed;
  s.serviceUnloadSucceeded = svc.Succeeded;
  s.serviceUnloadFailedAllowed = svc.FailedAllowed;
  s.serviceUnloadSkipped = svc.Skipped;
  s.userDataFilesRemoved = static_cast<int64_t>(wipe.FilesRemoved.size());
  s.userDataFilesSkipped = static_cast<int64_t>(wipe.FilesSkipped.size());
  s.cleanupDataRequested = !opts.KeepData;
  s.dryRun = opts.DryRun;
  for (auto* list : {&rc.Errors, &svc.Errors, &wipe.Errors})
    s.errors.insert(s.errors.end(), list->begin(), list->end());
  s.notes = std::move(rc.Notes);
  return s;
}

}  // namespace brinwex::cleanup
