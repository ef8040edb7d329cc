/*
 * Tests the three cleanup steps separately: envinject::Uninject on shell start-up files,
 * service::Unregister and ExecRunner for the launch agent, and userdata::Wipe on the configuration
 * directory. Each step collects per-path errors and keeps going instead of stopping at the first
 * failure. Unregister gets a recording runner, so the launchctl command line can be checked
 * without running launchctl. The Wipe tests build real trees under a temp dir to check link
 * handling, dry runs, interrupts between removals and, on Linux, mount points.
 */
#include "core/base/platform.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(BRINWEX_OS_LINUX)
#include <sched.h>
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "cli/cleanup/envinject/envinject.hpp"
#include "cli/cleanup/service/service.hpp"
#include "cli/cleanup/userdata/userdata.hpp"
#include "cli/harness/block.hpp"
#include "core/base/files.hpp"
#include "support/temp_dir.hpp"

namespace brinwex::cleanup {
namespace {

using testing::readFile;
using testing::writeFile;
namespace fs = std::filesystem;

// The same block the harness injects; Uninject must recognise and strip it exactly.
const std::string kBlock = harness::BuildBlock("zsh", 7878, {"claude-code"});

TEST(Uninject, EveryFileProcessedErrorsCollected) {
  testing::TempDir home;
  // A line, a blank line, then the block: only "a\n" may remain.
  writeFile(home.join(".zshrc"), "a\n\n" + kBlock + "\n");
  // No block here, so the file is left alone and is not listed as changed.
  writeFile(home.join(".profile"), "untouched\n");
  fs::create_directories(home.join(".bashrc"));  // unreadable as a file
  // Two copies of the block; both go, and the file ends up empty.
  writeFile(home.join(".bash_profile"), kBlock + "\n\n" + kBlock + "\n");
  userfiles::Resolver r(home.path());
  Options opts;
  auto res = envinject::Uninject(opts, r);
  // Only the files that actually changed are listed, in the order the resolver names them; the
  // failing .bashrc is not among them.
  EXPECT_EQ(res.Changed, (std::vector<std::string>{home.join(".zshrc"), home.join(".bash_profile")}));
  ASSERT_EQ(res.Errors.size(), 1u);
  EXPECT_EQ(res.Errors[0].rfind("uninject " + home.join(".bashrc") + ": ", 0), 0u) << res.Errors[0];
  EXPECT_EQ(readFile(home.join(".zshrc")), "a\n");
  EXPECT_EQ(readFile(home.join(".profile")), "untouched\n");
  EXPECT_EQ(readFile(home.join(".bash_profile")), "");
}

// Records each call as "name arg1 arg2 …" along with its allowFail flag, and returns the same
// result every time. The default result means success.
class RecordingRunner : public service::Runner {
 public:
  explicit RecordingRunner(errors::Error result = {}) : result_(std::move(result)) {}
  errors::Error Run(const base::Context&, bool allowFail, const std::string& name,
                    const std::vector<std::string>& args) override {
    std::string line = name;
    for (const auto& a : args) line += " " + a;
    calls.push_back(line);
    allowFails.push_back(allowFail);
    return result_;
  }
  std::vector<std::string> calls;
  std::vector<bool> allowFails;

 private:
  errors::Error result_;
};

TEST(Service, LaunchdTargetIsTheUserDomainWhateverTheEnvironment) {
  // The expected target is the per-user GUI domain of the current uid.
  std::string want = "gui/" + std::to_string(::getuid());
  struct Case {
    const char* ssh;
    const char* display;
  };
  // Covers an SSH session, no session hints, a local display, and both at once; the target must
  // not change.
  for (auto c : {Case{"1.2.3.4 5 22", nullptr}, Case{nullptr, nullptr}, Case{nullptr, ":0"}, Case{"x", ":0"}}) {
    c.ssh ? ::setenv("SSH_CLIENT", c.ssh, 1) : ::unsetenv("SSH_CLIENT");
    c.display ? ::setenv("DISPLAY", c.display, 1) : ::unsetenv("DISPLAY");
    EXPECT_EQ(service::LaunchdTarget(), want);
  }
  ::unsetenv("SSH_CLIENT");
  ::unsetenv("DISPLAY");
}

struct ServiceFixture : ::testing::Test {
  testing::TempDir home;
  userfiles::Resolver r{home.path()};
  Options opts;
  void SetUp() override {
    opts.UnloadService = true;
    writeFile(r.LaunchAgentPlist(), "<plist/>");
  }
};

TEST_F(ServiceFixture, SuccessfulBootoutAndRemoval) {
  RecordingRunner runner;
  auto res = service::Unregister(base::Context::Background(), opts, r, runner);
  EXPECT_EQ(runner.calls,
            std::vector<std::string>{"launchctl bootout gui/" + std::to_string(::getuid()) + "/ai.brinwex.daemon"});
  // The bootout may fail, for example when the agent is not loaded, without failing the step.
  EXPECT_EQ(runner.allowFails, std::vector<bool>{true});
  EXPECT_TRUE(res.Removed);
  EXPECT_EQ(res.Succeeded, 1);
  EXPECT_EQ(res.FailedAllowed, 0);
  EXPECT_FALSE(res.Skipped);
  EXPECT_TRUE(res.Errors.empty());
  EXPECT_FALSE(fs::exists(r.LaunchAgentPlist()));
}

// A refused bootout is tolerated and counted as such, never as a success.
TEST_F(ServiceFixture, RefusedBootoutCountsAsFailedAllowed) {
  // Exit status 3 stands for a refused bootout; the plist is still removed afterwards.
  RecordingRunner runner(errors::Error::New("launchctl: exit status 3"));
  auto res = service::Unregister(base::Context::Background(), opts, r, runner);
  EXPECT_EQ(res.Succeeded, 0);
  EXPECT_EQ(res.FailedAllowed, 1);
  EXPECT_TRUE(res.Removed);
  EXPECT_TRUE(res.Errors.empty());
}

TEST_F(ServiceFixture, DryRunRunsNothingAndRemovesNothing) {
  opts.DryRun = true;
  RecordingRunner runner;
  auto res = service::Unregister(base::Context::Background(), opts, r, runner);
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_FALSE(res.Removed);
  // A dry run is not a skip: the plist exists and would be handled.
  EXPECT_FALSE(res.Skipped);
  EXPECT_TRUE(fs::exists(r.LaunchAgentPlist()));
}

TEST_F(ServiceFixture, NoPlistIsSkipped) {
  fs::remove(r.LaunchAgentPlist());
  RecordingRunner runner;
  auto res = service::Unregister(base::Context::Background(), opts, r, runner);
  EXPECT_TRUE(res.Skipped);
  EXPECT_TRUE(runner.calls.empty());
  // Without a plist nothing is booted out, so neither counter moves.
  EXPECT_EQ(res.Succeeded + res.FailedAllowed, 0);
}

TEST_F(ServiceFixture, RemovalFailureIsReported) {
  fs::remove(r.LaunchAgentPlist());
  // remove cannot delete a non-empty directory, which forces the failure.
  fs::create_directories(r.LaunchAgentPlist() + "/x");  // a non-empty directory in its place
  RecordingRunner runner;
  auto res = service::Unregister(base::Context::Background(), opts, r, runner);
  EXPECT_FALSE(res.Removed);
  ASSERT_EQ(res.Errors.size(), 1u);
  // Errors carry the "service-darwin: remove <path>: " prefix followed by the system's reason.
  EXPECT_EQ(res.Errors[0].rfind("service-darwin: remove " + r.LaunchAgentPlist() + ": ", 0), 0u);
}

TEST(ExecRunner, ReportsTheRealExitWhateverAllowFailSays) {
  testing::TempDir dir;
  writeFile(dir.join("bin/failer"), "#!/bin/sh\nexit 3\n");
  ::chmod(dir.join("bin/failer").c_str(), 0755);
  // The runner searches only the PATH in the environment it was given, not the test process's
  // PATH.
  service::ExecRunner runner(base::Env::Of({{"PATH", dir.join("bin") + ":/usr/bin:/bin"}}));
  // allowFail is true, yet the real exit status 3 still comes back as an error.
  auto err = runner.Run(base::Context::Background(), true, "failer", {});
  auto ok = runner.Run(base::Context::Background(), true, "true", {});
  EXPECT_TRUE(err);
  EXPECT_FALSE(ok);
  // Not found on the PATH it was given.
  EXPECT_TRUE(service::ExecRunner(base::Env::Of({{"PATH", dir.join("bin")}}))
                  .Run(base::Context::Background(), true, "true", {}));
}

struct WipeFixture : ::testing::Test {
  testing::TempDir root;
  userfiles::Resolver r{root.join("home")};
  Options opts;
  // Home and config dir are kept apart so the config-dir override is what the wipe acts on.
  void SetUp() override { r.SetConfigDirOverride(root.join("cfg")); }
};

TEST_F(WipeFixture, RemovesTargetsKeepsOthers) {
  writeFile(r.AuthFile(), "{}");
  writeFile(r.ConfigToml(), "x");
  writeFile(r.LogsDir() + "/a/b.log", "x");
  writeFile(root.join("cfg/mitm-ca.pem"), "pem");
  auto res = userdata::Wipe(opts, r);
  // Files come back in target order; the seven targets that were absent count as skipped.
  EXPECT_EQ(res.FilesRemoved, (std::vector<std::string>{r.AuthFile(), r.ConfigToml()}));
  EXPECT_EQ(res.FilesSkipped.size(), 7u);
  // The logs directory goes as a whole, nested files included.
  EXPECT_EQ(res.DirsRemoved, std::vector<std::string>{r.LogsDir()});
  EXPECT_TRUE(res.Errors.empty());
  // mitm-ca.pem keeps the config dir non-empty, so the directory itself stays.
  EXPECT_FALSE(res.ConfigDirRemoved);
  EXPECT_TRUE(fs::exists(root.join("cfg/mitm-ca.pem")));
  EXPECT_FALSE(fs::exists(r.LogsDir()));
}

TEST_F(WipeFixture, EmptiedDirectoryGoesToo) {
  writeFile(r.AuthFile(), "{}");
  auto res = userdata::Wipe(opts, r);
  // Once its only file is gone the config dir is empty and is removed as well.
  EXPECT_TRUE(res.ConfigDirRemoved);
  EXPECT_FALSE(fs::exists(r.ConfigDir()));
}

TEST_F(WipeFixture, DryRunCountsWithoutDeleting) {
  opts.DryRun = true;
  writeFile(r.AuthFile(), "{}");
  writeFile(r.CacheDir() + "/c", "x");
  auto res = userdata::Wipe(opts, r);
  EXPECT_EQ(res.FilesRemoved, std::vector<std::string>{r.AuthFile()});
  // Reported as if removed, while both the file and the directory stay on disk.
  EXPECT_EQ(res.DirsRemoved, std::vector<std::string>{r.CacheDir()});
  EXPECT_TRUE(fs::exists(r.AuthFile()));
  EXPECT_TRUE(fs::exists(r.CacheDir() + "/c"));
  EXPECT_FALSE(res.ConfigDirRemoved);
}

// Links inside the configuration directory are removed as links; what they
// point to outside it stays.
TEST_F(WipeFixture, NeverFollowsALinkOutOfTheDirectory) {
  writeFile(root.join("precious/keep.txt"), "mine");
  writeFile(root.join("precious/sub/deep.txt"), "mine");
  writeFile(root.join("other.json"), "mine");
  fs::create_directories(r.ConfigDir());
  // The logs directory itself is a link to a directory outside the config dir.
  fs::create_directory_symlink(root.join("precious"), r.LogsDir());
  // A file target that is itself a link.
  fs::create_symlink(root.join("other.json"), r.AuthFile());
  writeFile(r.CacheDir() + "/x", "x");
  // Links nested inside a real target directory, one to a directory and one to a file.
  fs::create_directory_symlink(root.join("precious"), r.CacheDir() + "/link-dir");
  fs::create_symlink(root.join("precious/keep.txt"), r.CacheDir() + "/link-file");
  auto res = userdata::Wipe(opts, r);
  // Errors[0] is read only when the expectation fails, and then the list is non-empty.
  EXPECT_TRUE(res.Errors.empty()) << res.Errors[0];
  EXPECT_EQ(readFile(root.join("precious/keep.txt")), "mine");
  EXPECT_EQ(readFile(root.join("precious/sub/deep.txt")), "mine");
  EXPECT_EQ(readFile(root.join("other.json")), "mine");
  // symlink_status looks at the link itself, so this proves the link is gone rather than its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(r.LogsDir())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(r.AuthFile())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(r.CacheDir())));
}

// Asked before every removal; from the answer "interrupted" on nothing more
// goes, and the error says where the wipe stopped.
TEST_F(WipeFixture, InterruptStopsTheWipeBetweenTwoRemovals) {
  struct Case {
    int removalsAllowed;
    std::vector<std::string> filesRemoved;
    size_t logsLeft;
    std::string error;
  };
  const std::string kept = "; the rest of the user data was kept";
  // Case 1: asks 1 allows auth.json, and ask 2 stops before config.toml with all 5 logs left. Case
  // 2: asks 1–4 cover auth.json, config.toml and 2 log files, and ask 5 stops with 3 left.
  const Case cases[] = {
      {1, {r.AuthFile()}, 5, "interrupted: the wipe stopped before " + r.ConfigToml() + kept},
      {4,
       {r.AuthFile(), r.ConfigToml()},
       3,
       "interrupted: the wipe stopped in " + r.LogsDir() + " after removing 2 entries there" + kept},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh tree, since the previous case removed part of it.
    fs::remove_all(r.ConfigDir());
    writeFile(r.AuthFile(), "{}");
    writeFile(r.ConfigToml(), "x");
    for (int i = 0; i < 5; i++) writeFile(r.LogsDir() + "/f" + std::to_string(i), "x");
    int asked = 0;
    // The predicate reports an interrupt from the ask after removalsAllowed onward.
    auto res = userdata::Wipe(opts, r, [&] { return ++asked > c.removalsAllowed; });
    EXPECT_TRUE(res.Interrupted) << c.error;
    EXPECT_EQ(res.Errors, std::vector<std::string>{c.error});
    EXPECT_EQ(res.FilesRemoved, c.filesRemoved);
    // An interrupted directory is not counted as removed, even if part of it went.
    EXPECT_TRUE(res.DirsRemoved.empty());
    EXPECT_FALSE(res.ConfigDirRemoved);
    auto logs = fs::directory_iterator(r.LogsDir());
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::begin(logs), fs::end(logs))), c.logsLeft) << c.error;
    // Exactly one ask past the limit: the wipe stops at the first "interrupted" answer.
    EXPECT_EQ(asked, c.removalsAllowed + 1) << "asked again after the interrupt";
  }
}

#if defined(BRINWEX_OS_LINUX)
// A folder bound in from elsewhere, inside a target directory or as one,
// is a mount point: the wipe does not enter it and reports it like any
// failure, and the folder keeps its files. The binding is made in a mount
// namespace of a child process's own, so it ends with the child; the
// folder lies on the same file system as the directory, which gives both
// the same device number.
TEST_F(WipeFixture, NeverEntersAMountPoint) {
  const std::string outside = root.join("outside");
  struct Case {
    std::string mountAt, failing;
  } cases[] = {
      {r.LogsDir() + "/bindmnt", r.LogsDir()},
      {r.CacheDir(), r.CacheDir()},
  };
  for (const auto& c : cases) {
    fs::remove_all(r.ConfigDir());
    fs::remove_all(outside);
    writeFile(outside + "/keep.txt", "mine");
    writeFile(outside + "/sub/deep.txt", "mine");
    writeFile(r.AuthFile(), "{}");
    writeFile(r.LogsDir() + "/old.log", "x");
    fs::create_directories(c.mountAt);
    int fds[2];
    // The child writes either the reason its setup failed or the wipe's errors into this pipe.
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      // Making every mount private first keeps the bind mount from spreading back into the
      // parent's namespace.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(outside.c_str(), c.mountAt.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        std::string why = std::strerror(errno);
        (void)!::write(fds[1], why.data(), why.size());
        ::_exit(77);
      }
      std::string errors;
      // The wipe runs inside the child, which is the only process that sees the bind mount.
      for (const auto& e : userdata::Wipe(opts, r).Errors) errors += e + "\n";
      (void)!::write(fds[1], errors.data(), errors.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Sandboxes without user namespaces or mount rights cannot run this check, so the test is
    // skipped.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no bind mount in a mount namespace of our own: " << got;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Exactly one error: EBUSY for the directory holding the mount point, or for the mount point
    // itself.
    EXPECT_EQ(got, "rmrf " + c.failing + ": " + base::ErrnoText(EBUSY) + "\n") << c.mountAt;
    EXPECT_EQ(readFile(outside + "/keep.txt"), "mine") << c.mountAt;
    EXPECT_EQ(readFile(outside + "/sub/deep.txt"), "mine") << c.mountAt;
    // The wipe continues past the failure, so unrelated targets are still removed.
    EXPECT_FALSE(fs::exists(r.AuthFile())) << c.mountAt;
    EXPECT_FALSE(fs::exists(r.LogsDir() + "/old.log")) << c.mountAt;
  }
}
#endif

TEST_F(WipeFixture, FailuresAreCollected) {
  fs::create_directories(r.AuthFile() + "/x");  // a directory where a file target is expected
  writeFile(r.ConfigToml(), "x");
  auto res = userdata::Wipe(opts, r);
  ASSERT_EQ(res.Errors.size(), 1u);
  EXPECT_EQ(res.Errors[0].rfind("remove " + r.AuthFile() + ": ", 0), 0u);
  // The failed auth.json does not stop config.toml from being removed.
  EXPECT_EQ(res.FilesRemoved, std::vector<std::string>{r.ConfigToml()});
}

}  // namespace
}  // namespace brinwex::cleanup
