/*
 * Tests RetrySentinelWithin, which retries putting the local certificate authority into the login
 * keychain while a pending marker sits in the configuration directory. Each test gets a scratch
 * root with home, config and bin directories. A shell script named security comes first on PATH;
 * it appends its arguments, each followed by '|', to a log and answers as FAKE_SECURITY_TRUSTED
 * and FAKE_SECURITY_ADD say. Save records every environment change, and TearDown undoes them in
 * reverse order and then deletes the root. Tests check the text written to a buffer, whether the
 * marker remains and whether the tool ran at all.
 */
#include "cli/cainstall/cainstall.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch.hpp"

namespace brinwex::cainstall {
namespace {

using ::testing::HasSubstr;

// A missing file reads as "", which the hang test relies on when no pid was written.
std::string Read(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// chmod runs after writing so the mode is exact whatever the umask; an existing file is truncated
// and rewritten.
void Write(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// lstat, so a symbolic link, even a dangling one, and a directory both count as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A configuration directory, a home and a recording fake `security` on
// PATH whose answers the test chooses through FAKE_SECURITY_* variables.
class RetrySentinelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeScratchDir("brinwex-cainstall");
    home_ = root_ + "/home";
    dir_ = root_ + "/config";
    bin_ = root_ + "/bin";
    for (const auto& d : {home_, dir_, bin_}) ::mkdir(d.c_str(), 0700);
    log_ = root_ + "/security.log";
    // find-certificate exits 0 only when TRUSTED is 1, else 44. add-trusted-cert succeeds, exits
    // 1, sends itself SIGTERM, or records its pid and execs sleep so that pid is the one that must
    // be killed. Anything else exits 99.
    Write(bin_ + "/security",
          "#!/bin/sh\n"
          "for a in \"$@\"; do printf '%s|' \"$a\" >> \"$FAKE_SECURITY_LOG\"; done\n"
          "echo >> \"$FAKE_SECURITY_LOG\"\n"
          "case \"$1\" in\n"
          "find-certificate) [ \"$FAKE_SECURITY_TRUSTED\" = 1 ] && exit 0; echo 'not found' >&2; exit 44 ;;\n"
          "add-trusted-cert)\n"
          "  case \"$FAKE_SECURITY_ADD\" in\n"
          "  ok) exit 0 ;;\n"
          "  refuse) exit 1 ;;\n"
          "  terminated) kill -TERM $$ ;;\n"
          "  hang) echo $$ > \"$FAKE_SECURITY_PID\"; exec sleep 600 ;;\n"
          "  esac ;;\n"
          "esac\n"
          "exit 99\n",
          0755);
    // bin_ goes first so the fake shadows any real tool; /usr/bin and /bin keep sh and sleep
    // reachable.
    Save("PATH", bin_ + ":/usr/bin:/bin");
    Save("HOME", home_);
    Save("BRINWEX_CONFIG_DIR", dir_);
    Save("FAKE_SECURITY_LOG", log_);
    Save("FAKE_SECURITY_PID", root_ + "/security.pid");
    Save("FAKE_SECURITY_TRUSTED", "0");
    Save("FAKE_SECURITY_ADD", "ok");
    // The marker and certificate paths the tests expect inside the directory BRINWEX_CONFIG_DIR
    // names.
    sentinel_ = dir_ + "/.ca-install-pending";
    cert_ = dir_ + "/mitm-ca.pem";
  }

  void TearDown() override {
    // Restoring in reverse means a name saved twice ends with its oldest value. The setenv and
    // unsetenv calls in tests only touch names already saved here, so those are undone too.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
    std::system(("rm -rf '" + root_ + "'").c_str());
  }

  // Sets name for this test; TearDown puts the old value back.
  void Save(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Fails the test on a returned error and gives back what was written; the default limit is 10 s.
  std::string Retry(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    base::File w = base::File::Buffer();
    auto err = RetrySentinelWithin(w, limit);
    EXPECT_FALSE(err) << err.Text();
    return w.Contents();
  }

  std::string keychain() const { return home_ + "/Library/Keychains/login.keychain-db"; }

  std::string root_, home_, dir_, bin_, log_, sentinel_, cert_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A certificate without a marker is not enough: nothing is printed and security never runs.
TEST_F(RetrySentinelTest, NoMarkerRunsNothing) {
  Write(cert_, "CA", 0644);
  EXPECT_EQ(Retry(), "");
  EXPECT_FALSE(Exists(log_));
}

// A marker without a certificate is kept quietly for a later retry.
TEST_F(RetrySentinelTest, AuthorityNotPublishedKeepsTheMarker) {
  Write(sentinel_, "");
  EXPECT_EQ(Retry(), "");
  EXPECT_TRUE(Exists(sentinel_));
  EXPECT_FALSE(Exists(log_));
}

TEST_F(RetrySentinelTest, AlreadyTrustedRemovesTheMarkerSilently) {
  Write(sentinel_, "");
  Write(cert_, "CA", 0644);
  ::setenv("FAKE_SECURITY_TRUSTED", "1", 1);
  EXPECT_EQ(Retry(), "");
  EXPECT_FALSE(Exists(sentinel_));
  // Only the trust check ran, against the keychain under HOME; the marker goes without a message.
  EXPECT_EQ(Read(log_), "find-certificate|-c|Brinwex Local Intercept CA|" + keychain() + "|\n");
}

TEST_F(RetrySentinelTest, TrustedNowRemovesTheMarkerAndSaysSo) {
  Write(sentinel_, "");
  // Mode 0600 is accepted as well as 0644.
  Write(cert_, "CA", 0600);
  EXPECT_EQ(Retry(), "brinwex: daemon CA installed into login keychain\n");
  EXPECT_FALSE(Exists(sentinel_));
  EXPECT_EQ(Read(log_), "find-certificate|-c|Brinwex Local Intercept CA|" + keychain() +
                            "|\n"
                            "add-trusted-cert|-r|trustRoot|-k|" +
                            keychain() + "|" + cert_ + "|\n");
}

TEST_F(RetrySentinelTest, RefusedPromptKeepsTheMarker) {
  Write(sentinel_, "");
  Write(cert_, "CA", 0644);
  ::setenv("FAKE_SECURITY_ADD", "refuse", 1);
  // A non-zero exit is reported and the marker stays for the next retry.
  EXPECT_EQ(Retry(), "brinwex: ca-install retry: cainstall: security add-trusted-cert: exit status 1\n");
  EXPECT_TRUE(Exists(sentinel_));
}

TEST_F(RetrySentinelTest, PromptEndedBySignalIsReportedByTheSignalsName) {
  Write(sentinel_, "");
  Write(cert_, "CA", 0644);
  ::setenv("FAKE_SECURITY_ADD", "terminated", 1);
  EXPECT_EQ(Retry(), "brinwex: ca-install retry: cainstall: security add-trusted-cert: signal: terminated\n");
  EXPECT_TRUE(Exists(sentinel_));
}

TEST_F(RetrySentinelTest, UnansweredPromptIsKilledAtTheLimit) {
  Write(sentinel_, "");
  Write(cert_, "CA", 0644);
  ::setenv("FAKE_SECURITY_ADD", "hang", 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Retry(std::chrono::seconds(2)),
            "brinwex: ca-install retry: cainstall: timed out waiting for keychain prompt\n");
  // Far below the prompt's own 600 s: the limit ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
  EXPECT_TRUE(Exists(sentinel_));
  // On a loaded machine the limit can pass before the prompt got as far as
  // writing its pid; when it did, it must be gone.
  std::string pidText = Read(root_ + "/security.pid");
  if (!pidText.empty()) {
    int pid = std::atoi(pidText.c_str());
    ASSERT_GT(pid, 0);
    // kill with signal 0 failing with ESRCH means no such process remains, so the timed-out child
    // must have been killed and reaped.
    EXPECT_EQ(::kill(pid, 0), -1) << "the prompt's process must be gone";
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST_F(RetrySentinelTest, MissingSecurityToolIsReportedAndRetriedLater) {
  Write(sentinel_, "");
  Write(cert_, "CA", 0644);
  ::unlink((bin_ + "/security").c_str());
  std::string out = Retry();
  // Only the prefix is fixed; the rest is the system's exec error text.
  EXPECT_THAT(out, ::testing::StartsWith("brinwex: ca-install retry: cainstall: security start: exec: "));
  EXPECT_TRUE(Exists(sentinel_));
}

// The authority becomes a root of trust: it is handed over only as a
// regular file of this user that nobody else can write.
TEST_F(RetrySentinelTest, UnsafeAuthorityIsNotHandedOver) {
  Write(sentinel_, "");
  Write(root_ + "/elsewhere.pem", "CA", 0644);
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"symbolic link", [&] { ::symlink((root_ + "/elsewhere.pem").c_str(), cert_.c_str()); }, "symbolic link"},
      {"group-writable", [&] { Write(cert_, "CA", 0664); }, "writable by group or others"},
      {"other-writable", [&] { Write(cert_, "CA", 0646); }, "writable by group or others"},
      {"directory", [&] { ::mkdir(cert_.c_str(), 0700); }, "not a regular file"},
  };
  // Changing a file's owner to another uid needs root, so that case is added only when running as
  // root.
  if (::geteuid() == 0) {
    cases.push_back({"another user's file",
                     [&] {
                       Write(cert_, "CA", 0644);
                       ASSERT_EQ(::chown(cert_.c_str(), 4242, 4242), 0);
                     },
                     "owned by uid 4242, not the current user"});
  }
  for (const auto& c : cases) {
    c.make();
    std::string out = Retry();
    // Each unsafe form is refused before security runs, with its reason in the message.
    EXPECT_EQ(out, "brinwex: ca-install retry: cainstall: refusing \"" + cert_ + "\": " + c.reason + "\n") << c.name;
    EXPECT_TRUE(Exists(sentinel_)) << c.name;
    EXPECT_FALSE(Exists(log_)) << c.name << ": security must not run";
    // Removes whatever form cert_ took (link, file or directory) so the next case starts without
    // it.
    std::system(("rm -rf '" + cert_ + "'").c_str());
  }
}

TEST_F(RetrySentinelTest, FailuresToExamineTheFilesAreReturned) {
  base::File w = base::File::Buffer();
  // The configuration directory is a file: the marker cannot be examined.
  ::rmdir(dir_.c_str());
  Write(dir_, "not a directory");
  auto err = RetrySentinelWithin(w, std::chrono::seconds(1));
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("cainstall: stat sentinel: "));

  ::unsetenv("BRINWEX_CONFIG_DIR");
  ::unsetenv("HOME");
  err = RetrySentinelWithin(w, std::chrono::seconds(1));
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("cainstall: resolve configDir: "));
  EXPECT_EQ(w.Contents(), "");
}

TEST_F(RetrySentinelTest, NoHomeMeansNoKeychain) {
  ::unsetenv("HOME");
  // Without HOME there is no keychain path: the check reports not installed and the install fails
  // before running anything.
  EXPECT_EQ(loginKeychainPath(), "");
  EXPECT_FALSE(installedMacOS(std::chrono::seconds(1)));
  auto err = installMacOS(cert_, std::chrono::seconds(1));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "cainstall: cannot resolve login keychain path");
}

}  // namespace
}  // namespace brinwex::cainstall
