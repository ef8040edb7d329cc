/*
 * Tests the full cleanup run driven by RunWith, from removing the shell start-up block to wiping
 * the configuration directory, with launchctl replaced by a fake. The fixture builds a home with
 * one injected .zshrc block, a launch agent plist and a config directory holding a service lock.
 * The tests assert on the returned Summary and on the files left behind. They cover the order of
 * the steps, the wait for that lock, the cleanup.lock the run writes and removes, interrupts at
 * several points, dry runs and how errors are collected. The last tests check Summary's JSON text
 * and how WriteJSON replaces its file.
 */
#include "cli/cleanup/run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/harness/block.hpp"
#include "support/temp_dir.hpp"

namespace brinwex::cleanup {
namespace {

using testing::readFile;
using testing::writeFile;
namespace fs = std::filesystem;

// Stands in for launchctl. The tests tell a call happened from calls, run code at the moment of
// bootout through onBootout, and choose the error it reports through result.
class FakeLaunchctl : public service::Runner {
 public:
  // Runs inside Run, so a test can act at the exact moment of bootout, such as releasing the
  // service lock or cancelling the context.
  std::function<void()> onBootout;
  // Default-constructed means success; a set error makes the bootout count as a tolerated failure.
  errors::Error result;
  int calls = 0;
  errors::Error Run(const base::Context&, bool, const std::string&, const std::vector<std::string>&) override {
    calls++;
    if (onBootout) onBootout();
    return result;
  }
};

struct RunFixture : ::testing::Test {
  testing::TempDir root;
  std::string home = root.join("home");
  std::string cfg = root.join("cfg");
  FakeLaunchctl launchctl;
  RunDeps deps;
  Options opts;
  std::string zshrc = home + "/.zshrc";
  std::string plist = home + "/Library/LaunchAgents/ai.brinwex.daemon.plist";

  void SetUp() override {
    // The resolver is rooted at the fixture's home, so every user-file path lands inside the temp
    // dir.
    deps.newResolver = [this]() -> errors::Result<userfiles::Resolver> { return userfiles::Resolver(home); };
    deps.runner = &launchctl;
    // Short wait and poll keep the tests that never release brinwexd.lock to about 200 ms instead
    // of a real timeout.
    deps.lockWait = std::chrono::milliseconds(200);
    deps.lockPoll = std::chrono::milliseconds(5);
    opts.UnloadService = true;
    opts.ConfigDirOverride = cfg;
    // A line before the block plus a blank line separating it; after uninject only "export A=1\n"
    // must remain, so the blank line goes with the block.
    writeFile(zshrc, "export A=1\n\n" + harness::BuildBlock("zsh", 7878, {"claude-code"}) + "\n");
    writeFile(plist, "<plist/>");
    writeFile(cfg + "/auth.json", "{}");
    writeFile(cfg + "/config.toml", "x");
    // The service lock the run waits on; tests that want the wait to end early remove it in
    // onBootout.
    writeFile(cfg + "/brinwexd.lock", "123\n1\n2\n");
    // Not a wipe target; FullRun checks that it survives.
    writeFile(cfg + "/mitm-ca.pem", "pem");
  }
};

TEST_F(RunFixture, FullRun) {
  // Removing the lock during bootout plays the service exiting, so the wait ends at once.
  launchctl.onBootout = [this] { fs::remove(cfg + "/brinwexd.lock"); };
  auto s = RunWith(base::Context::Background(), opts, deps);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->rcBlocksRemoved, 1);
  EXPECT_TRUE(s->serviceFileRemoved);
  EXPECT_EQ(s->serviceUnloadSucceeded, 1);
  EXPECT_EQ(s->serviceUnloadFailedAllowed, 0);
  EXPECT_FALSE(s->serviceUnloadSkipped);
  // auth.json, config.toml and the run's own cleanup.lock.
  EXPECT_EQ(s->userDataFilesRemoved, 3);
  // The wipe target list has nine entries in all: these six plus the three removed.
  EXPECT_EQ(s->userDataFilesSkipped, 6);
  EXPECT_TRUE(s->cleanupDataRequested);
  EXPECT_FALSE(s->dryRun);
  EXPECT_TRUE(s->errors.empty());
  EXPECT_EQ(readFile(zshrc), "export A=1\n");
  EXPECT_FALSE(fs::exists(plist));
  EXPECT_TRUE(fs::exists(cfg + "/mitm-ca.pem"));
  // The run deletes its own lock as part of the wipe, so nothing of it remains afterwards.
  EXPECT_FALSE(fs::exists(cfg + "/cleanup.lock"));
}

TEST_F(RunFixture, CleanupLockWrittenAtStart) {
  opts.KeepData = true;
  // Checked while the run is in progress, since by the end of the run the lock may already be
  // gone.
  launchctl.onBootout = [this] {
    std::string text = readFile(cfg + "/cleanup.lock");
    // rfind at position 0 is a starts-with test: the lock's first line must be this process's pid.
    EXPECT_EQ(text.rfind(std::to_string(::getpid()) + "\n", 0), 0u) << text;
    struct stat st;
    ASSERT_EQ(::stat((cfg + "/cleanup.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  };
  auto s = RunWith(base::Context::Background(), opts, deps);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(launchctl.calls, 1);
  // KeepData skips the wipe entirely, so nothing counts as removed or skipped, and auth.json
  // stays.
  EXPECT_EQ(s->userDataFilesRemoved, 0);
  EXPECT_EQ(s->userDataFilesSkipped, 0);
  EXPECT_FALSE(s->cleanupDataRequested);
  EXPECT_TRUE(fs::exists(cfg + "/auth.json"));
}

TEST_F(RunFixture, ServiceStillRunningAfterTheWaitStillWipes) {
  // The bootout fails and the lock is never released, so the run must sit out the whole lockWait.
  launchctl.result = errors::Error::New("launchctl: exit status 113");
  auto start = std::chrono::steady_clock::now();
  auto s = RunWith(base::Context::Background(), opts, deps);
  ASSERT_TRUE(s.ok());
  // Shows that the run waited the full lockWait before giving up on the service.
  EXPECT_GE(std::chrono::steady_clock::now() - start, deps.lockWait);
  EXPECT_EQ(s->serviceUnloadSucceeded, 0);
  EXPECT_EQ(s->serviceUnloadFailedAllowed, 1);
  // The wipe goes ahead after the timeout and removes the stale lock; the timeout is not reported
  // as an error.
  EXPECT_FALSE(fs::exists(cfg + "/brinwexd.lock"));
  EXPECT_TRUE(s->errors.empty());
}

TEST_F(RunFixture, InterruptBeforeTheRunDoesNothing) {
  auto ctx = base::Context::WithCancel(base::Context::Background());
  // Cancelled before RunWith starts, so no step may begin.
  ctx.Cancel();
  std::string before = readFile(zshrc);
  auto s = RunWith(ctx, opts, deps);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->interrupted);
  // One message for each requested step, in step order, and all four are still reported.
  EXPECT_EQ(s->errors,
            (std::vector<std::string>{
                "interrupted: shell start-up files not cleaned", "interrupted: launch agent not unregistered",
                "interrupted: the service's exit was not awaited", "interrupted: user data not wiped"}));
  EXPECT_EQ(launchctl.calls, 0);
  EXPECT_EQ(readFile(zshrc), before);
  EXPECT_TRUE(fs::exists(plist));
  EXPECT_TRUE(fs::exists(cfg + "/auth.json"));
  // The run's own lock is written only once work starts, so an early interrupt leaves none.
  EXPECT_FALSE(fs::exists(cfg + "/cleanup.lock"));
  EXPECT_EQ(s->userDataFilesRemoved, 0);
  // Reflects the options asked for, not what was done.
  EXPECT_TRUE(s->cleanupDataRequested);
}

TEST_F(RunFixture, InterruptDuringTheServiceStepKeepsWhatWasDoneAndStopsTheRest) {
  // With a 30 s wait, a run that ignored the cancel would visibly hang here.
  deps.lockWait = std::chrono::seconds(30);
  auto ctx = base::Context::WithCancel(base::Context::Background());
  // Cancels from inside the service step, after the rc step has already finished.
  launchctl.onBootout = [&ctx] { ctx.Cancel(); };
  auto s = RunWith(ctx, opts, deps);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->interrupted);
  // Done before the interrupt, or in the step it interrupted.
  EXPECT_EQ(s->rcBlocksRemoved, 1);
  EXPECT_EQ(readFile(zshrc), "export A=1\n");
  EXPECT_TRUE(s->serviceFileRemoved);
  EXPECT_FALSE(fs::exists(plist));
  // Not started: no wait for the (still held) lock, no wipe.
  EXPECT_EQ(s->errors, (std::vector<std::string>{"interrupted: the service's exit was not awaited",
                                                 "interrupted: user data not wiped"}));
  EXPECT_EQ(s->userDataFilesRemoved, 0);
  EXPECT_EQ(s->userDataFilesSkipped, 0);
  for (const char* name : {"auth.json", "config.toml", "brinwexd.lock"})
    EXPECT_TRUE(fs::exists(cfg + "/" + name)) << name;
}

// With KeepData the wipe was never requested, so only the wait step is reported as not done.
TEST_F(RunFixture, InterruptWithKeepDataRecordsOnlyTheStepsAskedFor) {
  opts.KeepData = true;
  auto ctx = base::Context::WithCancel(base::Context::Background());
  launchctl.onBootout = [&ctx] { ctx.Cancel(); };
  auto s = RunWith(ctx, opts, deps);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->interrupted);
  EXPECT_EQ(s->errors, (std::vector<std::string>{"interrupted: the service's exit was not awaited"}));
}

TEST_F(RunFixture, UninterruptedRunIsNotMarked) {
  // Same setup as FullRun; a run that completes must not be flagged as interrupted.
  launchctl.onBootout = [this] { fs::remove(cfg + "/brinwexd.lock"); };
  auto s = RunWith(base::Context::Background(), opts, deps);
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->interrupted);
}

TEST_F(RunFixture, DryRunTouchesNothing) {
  opts.DryRun = true;
  auto s = RunWith(base::Context::Background(), opts, deps);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(launchctl.calls, 0);
  // Dry run still counts what it would remove, with the same counts as FullRun, while every file
  // stays.
  EXPECT_EQ(s->rcBlocksRemoved, 1);
  EXPECT_EQ(s->userDataFilesRemoved, 3);
  EXPECT_TRUE(s->dryRun);
  // The plist is not removed and the step is not marked skipped either, since the plist exists.
  EXPECT_FALSE(s->serviceFileRemoved);
  EXPECT_FALSE(s->serviceUnloadSkipped);
  EXPECT_FALSE(fs::exists(cfg + "/cleanup.lock"));
  EXPECT_TRUE(fs::exists(plist));
  EXPECT_TRUE(fs::exists(cfg + "/auth.json"));
  EXPECT_NE(readFile(zshrc), "export A=1\n");
}

TEST_F(RunFixture, ErrorsInStepOrder) {
  // A directory where .zshrc should be makes the uninject fail.
  fs::remove(zshrc);
  fs::create_directories(zshrc);
  fs::remove(cfg + "/auth.json");
  // A non-empty directory in place of auth.json makes its removal fail.
  fs::create_directories(cfg + "/auth.json/x");
  launchctl.onBootout = [this] { fs::remove(cfg + "/brinwexd.lock"); };
  auto s = RunWith(base::Context::Background(), opts, deps);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s->errors.size(), 2u);
  // The rc-file error comes before the wipe error, matching the order the steps run in.
  EXPECT_EQ(s->errors[0].rfind("uninject " + zshrc, 0), 0u);
  EXPECT_EQ(s->errors[1].rfind("remove " + cfg + "/auth.json", 0), 0u);
}

TEST_F(RunFixture, ResolverFailure) {
  deps.newResolver = []() -> errors::Result<userfiles::Resolver> {
    return errors::Error::New("paths: resolve HOME: $HOME is not defined");
  };
  auto s = RunWith(base::Context::Background(), opts, deps);
  ASSERT_FALSE(s.ok());
  // A resolver failure aborts the whole run, with the error wrapped as "cleanup: resolve paths: ".
  EXPECT_EQ(s.error().Text(), "cleanup: resolve paths: paths: resolve HOME: $HOME is not defined");
}

TEST(Summary, JSONShape) {
  Summary s;
  // Exact text: two-space indent and fixed key order. interrupted is not among the keys.
  EXPECT_EQ(s.ToJSON(),
            "{\n"
            "  \"rcBlocksRemoved\": 0,\n"
            "  \"serviceFileRemoved\": false,\n"
            "  \"serviceUnloadSucceeded\": 0,\n"
            "  \"serviceUnloadFailedAllowed\": 0,\n"
            "  \"serviceUnloadSkipped\": false,\n"
            "  \"userDataFilesRemoved\": 0,\n"
            "  \"userDataFilesSkipped\": 0,\n"
            "  \"cleanupDataRequested\": false,\n"
            "  \"dryRun\": false,\n"
            "  \"errors\": []\n"
            "}");
  s.errors = {"a", "b"};
  auto j = nlohmann::json::parse(s.ToJSON());
  // Parsed back to check that the errors list is written as a JSON array of strings.
  EXPECT_EQ(j["errors"], nlohmann::json::array({"a", "b"}));
}

TEST(Summary, WriteJSONReplacesThroughAPrivateTemporaryFile) {
  testing::TempDir dir;
  std::string path = dir.join("summary.json");
  // A planted "<path>.tmp" link must not be written through.
  writeFile(dir.join("victim"), "keep");
  // A symlink planted at "<path>.tmp" toward another file; writing through it would overwrite
  // victim.
  fs::create_symlink(dir.join("victim"), path + ".tmp");
  Summary s;
  s.rcBlocksRemoved = 2;
  // WriteJSON returns an error object, so false here means success.
  ASSERT_FALSE(s.WriteJSON(path));
  EXPECT_EQ(readFile(path), s.ToJSON());
  EXPECT_EQ(readFile(dir.join("victim")), "keep");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The summary file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  size_t leftovers = 0;
  for (auto& e : fs::directory_iterator(dir.path())) {
    // Leftover temporaries are recognised by the "summary.json.tmp." prefix; none may remain after
    // a successful write.
    if (e.path().filename().string().rfind("summary.json.tmp.", 0) == 0) leftovers++;
  }
  EXPECT_EQ(leftovers, 0u);
}

TEST(Summary, WriteJSONFailureIsReturned) {
  testing::TempDir dir;
  Summary s;
  // The parent directory does not exist, so the write fails and the error is returned rather than
  // swallowed.
  EXPECT_TRUE(s.WriteJSON(dir.join("missing-dir/summary.json")));
}

}  // namespace
}  // namespace brinwex::cleanup
