// auth.json: the exact bytes on disk, the load checks and their error
// codes, the atomic owner-only save and delete.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/auth/auth.hpp"
#include "core/auth/save_hook.hpp"
#include "core/base/stop.hpp"
#include "core/base/files.hpp"
#include "core/errors/envelope.hpp"
#include "support/scratch.hpp"

namespace brinwex::auth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;

class AuthTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir("bwx-auth");
    ASSERT_NE(dir_, "");
    path_ = dir_ + "/auth.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& p, const std::string& text, mode_t mode = 0600) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  }
  std::string read(const std::string& p) {
    auto r = base::ReadFile(p);
    return r ? *r : "<unreadable: " + r.error().Text() + ">";
  }
  mode_t modeOf(const std::string& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  // Sets the file's times a minute back, as a file a killed run left.
  void ageFile(const std::string& p) {
    timeval tv[2];
    ::gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= 60;
    tv[1] = tv[0];
    ASSERT_EQ(::utimes(p.c_str(), tv), 0);
  }
  // Temporary files of Save beside auth.json.
  std::vector<std::string> temps() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string name = e.path().filename();
      if (name.rfind("auth.json.", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
        out.push_back(e.path());
    }
    return out;
  }

  std::string dir_, path_;
};

// The file as Save writes it, member for member.
const char* kGolden = R"({
  "$schema_version": 1,
  "issued_at": "2026-01-02T03:04:05.123456789Z",
  "subject": {
    "user_id": "usr_1",
    "email": "dev@example.com",
    "active_org_id": "org_9"
  },
  "cognito": {
    "access_token": "at\u003c\u0026\u003e\"\\\n",
    "id_token": "idt",
    "refresh_token": "rt",
    "expires_at": "2026-01-02T04:04:05+01:00",
    "token_type": "Bearer",
    "scope": "openid email"
  },
  "machine_id": "m-1",
  "loopback_state": {
    "last_login_method": "browser",
    "last_login_at": "0001-01-01T00:00:00Z",
    "client_version": "1.2.3"
  }
})";

File sample() {
  File f;
  f.SchemaVersion = 1;
  f.IssuedAt = *types::Time::Parse("2026-01-02T03:04:05.123456789Z");
  f.Subject = {"usr_1", "dev@example.com", "org_9"};
  f.Cognito.AccessToken = "at<&>\"\\\n";
  f.Cognito.IDToken = "idt";
  f.Cognito.RefreshToken = "rt";
  f.Cognito.ExpiresAt = *types::Time::Parse("2026-01-02T04:04:05+01:00");
  f.Cognito.TokenType = "Bearer";
  f.Cognito.Scope = "openid email";
  f.MachineID = "m-1";
  f.LoopbackState = {"browser", types::Time(), "1.2.3"};
  return f;
}

TEST_F(AuthTest, SaveWritesTheExactBytes) {
  File f = sample();
  ASSERT_FALSE(Save(path_, f));
  EXPECT_EQ(read(path_), kGolden);
  EXPECT_EQ(modeOf(path_), 0600u);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(AuthTest, RoundTripIsByteExact) {
  write(path_, kGolden);
  auto f = Load(path_);
  ASSERT_TRUE(f.ok()) << f.error().Text();
  EXPECT_EQ(*f, sample());
  std::string other = dir_ + "/copy.json";
  ASSERT_FALSE(Save(other, *f));
  EXPECT_EQ(read(other), kGolden);
}

TEST_F(AuthTest, SaveCreatesOwnerOnlyDirectories) {
  std::string p = dir_ + "/a/b/auth.json";
  ASSERT_FALSE(Save(p, sample()));
  EXPECT_EQ(modeOf(dir_ + "/a"), 0700u);
  EXPECT_EQ(modeOf(dir_ + "/a/b"), 0700u);
}

TEST_F(AuthTest, SaveWithoutRecordFails) { EXPECT_EQ(Save(path_, nullptr).Text(), "auth: Save with nil File"); }

TEST_F(AuthTest, UnknownMembersIgnoredAndNamesMatchIgnoringCase) {
  write(path_, R"({"$schema_version":1,"extra":{"x":[1,2]},"Subject":{"EMAIL":"a@b.c"},"machine_id":null})");
  auto f = Load(path_);
  ASSERT_TRUE(f.ok()) << f.error().Text();
  EXPECT_EQ(f->Subject.Email, "a@b.c");
  EXPECT_EQ(f->MachineID, "");
  EXPECT_TRUE(f->IssuedAt.IsZero());
}

struct LoadErrorCase {
  const char* name;
  const char* text;  // nullptr: no file
  const char* code;  // envelope code
  bool retryable;
  const char* message;  // expected start of the envelope message; "%p" is the quoted path
};

TEST_F(AuthTest, LoadErrorsCarryTheirCode) {
  std::vector<LoadErrorCase> cases = {
      {"missing", nullptr, "ErrAuthMissing", false, "auth: %p not present"},
      {"other schema", R"({"$schema_version": 2})", "ErrAuthExpired", true, "auth: schema_version 2, want 1"},
      {"null", "null", "ErrAuthExpired", true, "auth: schema_version 0, want 1"},
      {"empty object", "{}", "ErrAuthExpired", true, "auth: schema_version 0, want 1"},
      {"corrupt", "{\"$schema_version\": 1,", "ErrAuthExpired", true, "parse %p: "},
      {"empty", "", "ErrAuthExpired", true, "parse %p: "},
      {"wrong type", R"({"$schema_version": "1"})", "ErrAuthExpired", true, "parse %p: "},
      {"bad time", R"({"$schema_version": 1, "issued_at": "yesterday"})", "ErrAuthExpired", true, "parse %p: "},
      {"array", "[]", "ErrAuthExpired", true, "parse %p: "},
  };
  for (const auto& c : cases) {
    ::unlink(path_.c_str());
    if (c.text) write(path_, c.text);
    auto f = Load(path_);
    ASSERT_FALSE(f.ok()) << c.name;
    auto env = errors::AsEnvelope(f.error());
    ASSERT_TRUE(env.has_value()) << c.name << ": " << f.error().Text();
    EXPECT_EQ(env->Code, c.code) << c.name;
    EXPECT_EQ(env->Retryable, c.retryable) << c.name;
    std::string want = c.message;
    if (auto p = want.find("%p"); p != std::string::npos) want.replace(p, 2, "\"" + path_ + "\"");
    EXPECT_THAT(env->Message, StartsWith(want)) << c.name;
  }
}

// A crafted file must neither crash the reader nor put its own text (it may
// hold a token) into the error: nesting is bounded before anything walks
// the value, and no message quotes a value of the file.
TEST_F(AuthTest, HostileFilesFailWithoutEchoingTheirText) {
  const std::string secret = "eyJhbGciOiJzZWNyZXQ";
  auto nested = [&](size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  struct Case {
    std::string name, text, want;
  };
  std::vector<Case> cases = {
      {"schema version nested 70,000 arrays deep", "{\"$schema_version\": " + nested(70000, "\"" + secret + "\"") + "}",
       "nesting"},
      {"object member nested past the limit", "{\"cognito\": {\"access_token\": " + nested(10001, "1") + "}}",
       "nesting"},
      {"nested objects past the limit", std::string(10001, '{') + "\"" + secret + "\"", "nesting"},
      {"schema version nested at the limit", "{\"$schema_version\": " + nested(9999, "\"" + secret + "\"") + "}",
       "cannot unmarshal array"},
      {"schema version as an object", "{\"$schema_version\": {\"k\": \"" + secret + "\"}}", "cannot unmarshal object"},
      {"schema version out of range", "{\"$schema_version\": 98765432109876543210}", "cannot unmarshal number"},
      {"string cut short", "{\"cognito\": {\"access_token\": \"" + secret, "parse error"},
      {"bare word", "{\"cognito\": {\"access_token\": " + secret + "}}", "parse error"},
  };
  for (const auto& c : cases) {
    write(path_, c.text);
    auto f = Load(path_);
    ASSERT_FALSE(f.ok()) << c.name;
    std::string text = f.error().Text();
    EXPECT_THAT(text, HasSubstr(c.want)) << c.name;
    EXPECT_THAT(text, testing::Not(HasSubstr(secret.substr(0, 6)))) << c.name << ": " << text;
    EXPECT_THAT(text, testing::Not(HasSubstr("98765"))) << c.name << ": " << text;
    EXPECT_LT(text.size(), 300u) << c.name;
    auto env = errors::AsEnvelope(f.error());
    ASSERT_TRUE(env.has_value()) << c.name;
    EXPECT_EQ(env->Code, "ErrAuthExpired") << c.name;
  }
}

TEST_F(AuthTest, UnreadableFileIsAPlainError) {
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);  // a directory where the file should be
  auto f = Load(path_);
  ASSERT_FALSE(f.ok());
  EXPECT_FALSE(errors::AsEnvelope(f.error()).has_value());
  EXPECT_THAT(f.error().Text(), StartsWith("auth: read \"" + path_ + "\": "));
}

TEST_F(AuthTest, WideModeIsTightened) {
  write(path_, kGolden, 0644);
  auto f = Load(path_);
  ASSERT_TRUE(f.ok()) << f.error().Text();
  EXPECT_EQ(modeOf(path_), 0600u);
}

TEST_F(AuthTest, SymlinkIsRefusedAndItsTargetLeftAlone) {
  std::string target = dir_ + "/real.json";
  write(target, kGolden, 0644);
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
  auto f = Load(path_);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().Text(), "auth: auth.json must not be a symlink: \"" + path_ + "\"");
  EXPECT_EQ(modeOf(target), 0644u);
}

TEST_F(AuthTest, SymlinkToNothingReadsAsMissing) {
  ASSERT_EQ(::symlink((dir_ + "/nowhere").c_str(), path_.c_str()), 0);
  auto env = errors::AsEnvelope(Load(path_).error());
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->Code, "ErrAuthMissing");
}

TEST_F(AuthTest, StaleFixedTempOfAnEarlierVersionIsRemoved) {
  // A killed writer of an earlier version left "auth.json.tmp" behind.
  write(path_ + ".tmp", std::string(5000, 'x'), 0666);
  ageFile(path_ + ".tmp");
  ASSERT_FALSE(Save(path_, sample()));
  EXPECT_EQ(read(path_), kGolden);
  EXPECT_EQ(modeOf(path_), 0600u);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
  EXPECT_THAT(temps(), testing::IsEmpty());
}

TEST_F(AuthTest, TempsOfKilledWritersAreRemovedAndARunningWritersKept) {
  std::string stale = path_ + ".0123456789ab.tmp";
  std::string killed = path_ + ".00112233aabb.tmp";  // killed a moment ago: young, held by nobody
  std::string running = path_ + ".ba9876543210.tmp";  // a writer that is still running holds its lock
  write(stale, "old tokens");
  ageFile(stale);
  write(killed, "half the tokens");
  write(running, "live");
  int held = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  ASSERT_FALSE(Save(path_, sample()));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_EQ(read(running), "live");
  EXPECT_EQ(read(path_), kGolden);
  ::close(held);
}

TEST_F(AuthTest, LinkPlantedAtTheOldTempNameNeverGetsTheTokens) {
  std::string victim = dir_ + "/victim";
  write(victim, "untouched", 0644);
  ASSERT_EQ(::symlink(victim.c_str(), (path_ + ".tmp").c_str()), 0);
  write(path_, kGolden);
  File f = sample();
  f.Cognito.AccessToken = "new-token";
  ASSERT_FALSE(Save(path_, f));
  EXPECT_EQ(read(victim), "untouched");
  EXPECT_EQ(modeOf(victim), 0644u);
  EXPECT_THAT(read(path_), HasSubstr("new-token"));
  EXPECT_EQ(modeOf(path_), 0600u);
}

TEST_F(AuthTest, FailedRenameLeavesTheTargetAndRemovesTheTemp) {
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);  // rename of a file over a non-empty directory fails
  write(path_ + "/keep", "k");
  errors::Error err = Save(path_, sample());
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(),
              testing::MatchesRegex("auth: rename \"" + path_ + "\\.[0-9a-f]{12}\\.tmp\" -> \"" + path_ + "\": .*"));
  EXPECT_THAT(temps(), testing::IsEmpty());
  EXPECT_EQ(read(path_ + "/keep"), "k");
}

TEST_F(AuthTest, CrashBeforeRenameLeavesTheOldFile) {
  write(path_, kGolden);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    detail::beforeRename = [](const std::string&) { ::_exit(0); };
    File f = sample();
    f.Cognito.AccessToken = "new-token";
    (void)Save(path_, f);
    ::_exit(3);  // the hook did not run
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read(path_), kGolden);
  auto left = temps();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_THAT(read(left[0]), HasSubstr("new-token"));
  EXPECT_EQ(modeOf(left[0]), 0600u);
  auto f = Load(path_);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->Cognito.AccessToken, sample().Cognito.AccessToken);
}

// Many sign-ins at once: every save succeeds, auth.json is always one
// writer's whole record, and no temporary file is left.
TEST_F(AuthTest, ConcurrentSavesNeverCollide) {
  constexpr int kWriters = 16, kRounds = 20;
  std::atomic<int> failures{0};
  std::string firstError;
  std::mutex mu;
  {
    std::vector<base::JThread> writers;
    for (int w = 0; w < kWriters; w++) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kRounds; i++) {
          File f = sample();
          f.Cognito.AccessToken = "token-" + std::to_string(w) + "-" + std::to_string(i) + std::string(w * 37, 'p');
          if (errors::Error err = Save(path_, f)) {
            std::lock_guard<std::mutex> g(mu);
            if (failures++ == 0) firstError = err.Text();
          }
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0) << firstError;
  auto f = Load(path_);
  ASSERT_TRUE(f.ok()) << f.error().Text();
  EXPECT_THAT(f->Cognito.AccessToken, testing::MatchesRegex("token-[0-9]+-19p*"));
  EXPECT_THAT(temps(), testing::IsEmpty());
}

TEST_F(AuthTest, DeleteRemovesAndAbsentIsFine) {
  write(path_, kGolden);
  EXPECT_FALSE(Delete(path_));
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(Delete(path_));
}

TEST(AuthIsExpired, AtAndBeforeTheExpiry) {
  File f;
  auto now = std::chrono::system_clock::now();
  // One tick of the clock: a nanosecond with libstdc++, a microsecond with libc++.
  constexpr auto tick = std::chrono::system_clock::duration(1);
  EXPECT_FALSE(f.IsExpired(now));  // unset expiry
  f.Cognito.ExpiresAt = types::Time::FromSystemClock(now);
  EXPECT_TRUE(f.IsExpired(now));
  EXPECT_FALSE(f.IsExpired(now - tick));
  EXPECT_TRUE(f.IsExpired(now + tick));
  EXPECT_TRUE(IsExpired(nullptr, now));
  // Offsets do not change the instant.
  f.Cognito.ExpiresAt = *types::Time::Parse("2026-01-02T04:00:00+01:00");
  auto at = types::Time::Parse("2026-01-02T03:00:00Z")->ToSystemClock().value();
  EXPECT_TRUE(f.IsExpired(at));
  EXPECT_FALSE(f.IsExpired(at - tick));
}

TEST(AuthFilePath, FromConfigDirOrHome) {
  EXPECT_EQ(*AuthFile(base::Env::Of({{"BRINWEX_CONFIG_DIR", "/x/cfg/"}})), "/x/cfg/auth.json");
  EXPECT_EQ(*AuthFile(base::Env::Of({{"BRINWEX_CONFIG_DIR", ""}, {"HOME", "/h"}})),
            "/h/Library/Application Support/brinwex/auth.json");
  EXPECT_THAT(AuthFile(base::Env::Of({{"BRINWEX_CONFIG_DIR", ""}})).error().Text(), StartsWith("auth: home dir: "));
}

}  // namespace
}  // namespace brinwex::auth
