/*
 * Tests the link-key fetcher against a fake backend that runs as one Python child process for the
 * whole suite. FakeBackend starts the script and waits for it to write a ready file, then reads
 * the URL and a public key from that file. It posts control messages that set the canned link-keys
 * answer or take the backend down, and it dumps the requests the backend received. Each test
 * builds a fetcher with the fixture's `now` as its clock and a Capture handler as its logger. A
 * test then moves time by adding to `now` and checks the flattened log lines. SetUp brings the
 * backend back up before each test, since some tests leave it down.
 */
#include "cli/login/linkkeys.hpp"

#include "core/base/platform.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#if defined(BRINWEX_OS_LINUX)
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/web/http.hpp"
#include "core/base/files.hpp"
#include "support/scratch.hpp"

namespace brinwex::login {
namespace {

using namespace std::chrono_literals;

// Records what the fetcher logs.
class Capture final : public logging::Handler {
 public:
  // Returns true for every level, so every record the fetcher emits reaches Handle.
  bool Enabled(logging::Level) const override { return true; }
  void Handle(const logging::Record& r) override {
    // The mutex serialises Handle and all(), so reading the log while the fetcher writes to it
    // never sees a half-built vector.
    std::lock_guard<std::mutex> g(mu);
    std::string line = r.message;
    // Each attribute is appended as " key=value" after the message, so a record with count 2 reads
    // "... count=2". The tests search for these flat strings.
    for (const auto& a : r.attrs) line += " " + a.key + "=" + a.value.Text();
    lines.push_back(line);
  }
  std::string all() {
    std::lock_guard<std::mutex> g(mu);
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// tests/fakes/fake_backend.py in a process of its own, for the whole suite.
class FakeBackend {
 public:
  FakeBackend() {
    dir_ = MakeScratchDir("bwx-linkkeys");
    (void)base::MkdirAll(dir_, 0700);
    std::string ready = dir_ + "/ready.json";
    std::string script = std::string(BRINWEX_SOURCE_DIR) + "/tests/fakes/fake_backend.py";
    // The child process runs the script; the parent goes on to wait for the ready file.
    pid_ = ::fork();
    // In the child, PR_SET_PDEATHSIG on Linux has the kernel kill the script when the test process
    // dies. If execlp fails, _exit(127) stops the child from running test code.
    if (pid_ == 0) {
#if defined(BRINWEX_OS_LINUX)
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
      ::execlp("python3", "python3", script.c_str(), "serve", "--ready-file", ready.c_str(), nullptr);
      ::_exit(127);
    }
    // Polls at most 3000 times, 10 ms apart, which is about 30 s, for the script to create the
    // ready file.
    for (int i = 0; i < 3000 && ::access(ready.c_str(), F_OK) != 0; i++) std::this_thread::sleep_for(10ms);
    std::string text = *base::ReadFile(ready);
    auto field = [&](const std::string& key) {
      // Finds the pattern `"key": "` and skips past it: the +5 covers the two quotes around the
      // key, the colon, the space and the opening quote. For "url" the pattern is 3 + 5 = 8
      // characters. The value runs to the next quote, so this relies on that exact spacing and on
      // values with no escaped quotes.
      auto at = text.find("\"" + key + "\": \"") + key.size() + 5;
      return text.substr(at, text.find('"', at) - at);
    };
    url = field("url");
    publicKey = field("public_key");
  }
  // Kills and reaps the child before deleting the scratch directory that holds its ready file.
  ~FakeBackend() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::system(("rm -rf " + dir_).c_str());
  }
  // Posts the JSON to /_fake/<what>. The ASSERTs return from control only, so on failure gtest
  // records the error and the calling test still runs on.
  void control(const std::string& what, const std::string& json) {
    web::Request r;
    r.method = "POST";
    r.url = url + "/_fake/" + what;
    r.body = json;
    auto resp = web::Do(base::Context::WithTimeout(base::Context::Background(), 30s), r);
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    ASSERT_EQ(resp->status, 200);
  }
  // Returns the backend's request log as raw text, or an empty string on error. Tests compare its
  // length before and after a call to find out whether a new request was made.
  std::string requests() {
    web::Request r;
    r.url = url + "/_fake/requests";
    auto resp = web::Do(base::Context::WithTimeout(base::Context::Background(), 30s), r);
    return resp ? resp->body : "";
  }
  std::string url, publicKey;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// Suite-wide instance, created in SetUpTestSuite and deleted in TearDownTestSuite; every test and
// fixture helper reaches the backend through it.
FakeBackend* backend = nullptr;

class LinkKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { backend = new FakeBackend(); }
  static void TearDownTestSuite() {
    delete backend;
    backend = nullptr;
  }
  // Tests that take the backend down leave it down, so each test starts by bringing it back up.
  void SetUp() override { backend->control("down", R"({"down": false})"); }

  // An empty base means the fake backend's URL. The clock lambda captures this and reads `now` on
  // each call, so a fetcher must not outlive its fixture.
  std::shared_ptr<LinkKeyFetcher> fetcher(std::string base = "") {
    auto clock = [this] { return now; };
    return NewLinkKeyFetcher(base.empty() ? backend->url : base,
                             {LinkKeyFetcher::WithClock(clock), LinkKeyFetcher::WithLogger(logging::Logger(capture))});
  }
  // The keys text is sent as a JSON string under "raw", so the fake can answer with bytes that are
  // not one JSON value, such as trailing text. Status and an optional Cache-Control value go
  // alongside it.
  void serve(const std::string& keysJSON, const std::string& cacheControl = "", int status = 200) {
    std::string body = R"({"status": )" + std::to_string(status) + R"(, "raw": )" + quoteJSON(keysJSON);
    if (!cacheControl.empty()) body += R"(, "cache_control": ")" + cacheControl + "\"";
    backend->control("link-keys", body + "}");
  }
  static std::string quoteJSON(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  // 32 copies of fill, encoded as unpadded base64url, which gives 43 characters: the 32-byte
  // length the fetcher wants for an Ed25519 key.
  static std::string key(char fill) { return encodeBase64RawURL(std::string(32, fill)); }

  // Fixed starting time, 500000 hours after the epoch, so expiry arithmetic is the same on every
  // run.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::hours(500000));
  std::shared_ptr<Capture> capture = std::make_shared<Capture>();
};

// Only a lowercase max-age with a positive decimal count is taken. Any other form falls back to
// the 300 s passed in, the first of two max-age directives wins, and spaces around directives are
// skipped. Counts above 31536000 (365 days) are cut to that value, including 9223372037, just past
// the largest signed 64-bit count of nanoseconds.
TEST(ParseCacheTTL, HeaderTable) {
  struct Case {
    const char* header;
    long long want;
  } cases[] = {
      {"public, max-age=600", 600},
      {"max-age=0", 300},
      {"max-age=abc", 300},
      {"Max-Age=60", 300},
      {"", 300},
      {"no-store", 300},
      {"max-age=-5", 300},
      {"no-cache,  max-age=42 ", 42},
      {"max-age=7, max-age=9", 7},
      {"s-maxage=9", 300},
      // A lifetime is at most a year, so that the expiry can be computed.
      {"max-age=31536000", 31536000},
      {"max-age=31536001", 31536000},
      {"max-age=9223372037", 31536000},
      {"max-age=999999999999999999", 31536000},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCacheTTL(c.header, 300s).count(), c.want) << c.header;
}

// The answer has an extra field and trailing text after the object, and both are accepted. The
// primary is "b", so Lookup("") yields the B bytes and the "a" key stays reachable by its id.
TEST_F(LinkKeysTest, LoadsThePrimaryKeyWithTheAnswersLifetime) {
  serve(R"({"keys":[{"kid":"a","alg":"Ed25519","key":")" + key('A') + R"("},{"kid":"b","alg":"Ed25519","key":")" +
            key('B') + R"("}],"primary":"b","extra":1}  trailing text)",
        "public, max-age=600");
  // Three trailing slashes are stripped from the base, as baseURL() shows.
  auto f = fetcher(backend->url + "///");
  EXPECT_EQ(f->baseURL(), backend->url);
  // Before the first fetch, Lookup fails with ErrKeyCacheUnpopulated.
  EXPECT_TRUE(errors::Is(f->Lookup("").error(), ErrKeyCacheUnpopulated));
  // FetchAndUpdate returns an error value that tests false on success.
  ASSERT_FALSE(f->FetchAndUpdate(base::Context::Background()));
  auto primary = f->Lookup("");
  ASSERT_TRUE(primary.ok());
  EXPECT_EQ(std::string(primary->begin(), primary->end()), std::string(32, 'B'));
  auto a = f->Lookup("a");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(std::string(a->begin(), a->end()), std::string(32, 'A'));
  EXPECT_TRUE(errors::Is(f->Lookup("zzz").error(), ErrUnknownKid));
  // max-age=600 is logged as the duration 10m0s.
  EXPECT_NE(capture->all().find("link-key-fetcher: loaded keys count=2 primary=b ttl=10m0s"), std::string::npos)
      << capture->all();
  // The trailing slashes never make "//" in the path.
  EXPECT_NE(backend->requests().find("\"path\": \"/.well-known/brinwex-link-keys\""), std::string::npos);
  // Within the lifetime no second request is made.
  now += 599s;
  // 599 s is one second short of the 600 s lifetime, so Lookup must be served from the cache; the
  // request log must not grow.
  size_t before = backend->requests().size();
  ASSERT_TRUE(f->Lookup("").ok());
  EXPECT_EQ(backend->requests().size(), before);
}

// A lifetime of 10^18 seconds would put the expiry beyond what the clock
// can hold: it is kept to a year, and the keys are not fetched again before.
TEST_F(LinkKeysTest, AnEndlessLifetimeIsAYear) {
  // The logged ttl is 8760h, which is 365 × 24 hours.
  serve(R"({"keys":[{"kid":"a","alg":"Ed25519","key":")" + key('A') + R"("}],"primary":"a"})",
        "max-age=999999999999999999");
  auto f = fetcher();
  ASSERT_FALSE(f->FetchAndUpdate(base::Context::Background()));
  EXPECT_NE(capture->all().find("count=1 primary=a ttl=8760h0m0s"), std::string::npos) << capture->all();
  // 364 days is still inside the one-year cap, so no refetch happens.
  now += 24h * 364;
  size_t before = backend->requests().size();
  ASSERT_TRUE(f->Lookup("").ok());
  EXPECT_EQ(backend->requests().size(), before);
}

TEST_F(LinkKeysTest, DuplicateIdsKeepTheLaterKeyAndCountOnce) {
  // Both entries use kid "a". The later one, filled with 'C', replaces the earlier, the count is
  // 1, and with no Cache-Control the ttl is the 5-minute default.
  serve(R"({"keys":[{"kid":"a","alg":"Ed25519","key":")" + key('A') + R"("},{"kid":"a","alg":"Ed25519","key":")" +
        key('C') + R"("}],"primary":"a"})");
  auto f = fetcher();
  ASSERT_FALSE(f->FetchAndUpdate(base::Context::Background()));
  auto k = f->Lookup("a");
  EXPECT_EQ(std::string(k->begin(), k->end()), std::string(32, 'C'));
  EXPECT_NE(capture->all().find("count=1 primary=a ttl=5m0s"), std::string::npos) << capture->all();
}

// Each bad answer fails with its exact error text, and the set is refused whole: Lookup("") keeps
// returning the old 'O' key.
TEST_F(LinkKeysTest, RefusesBadSetsWholeAndKeepsTheOldCache) {
  std::string good = key('A');
  std::string padded = good + "=";
  // 0xfb bytes encode mostly to '-' in the URL alphabet. The loop maps '-' to '+' and '_' to '/',
  // which gives valid standard base64 that the URL-safe decoder refuses.
  std::string standard = encodeBase64RawURL(std::string(32, '\xfb'));
  for (char& c : standard)
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string want;
  } cases[] = {
      {"alg lower case", R"({"keys":[{"kid":"a","alg":"ed25519","key":")" + good + R"("}],"primary":"a"})", 200,
       "link-key-fetcher: kid=a unsupported alg \"ed25519\""},
      {"padded key", R"({"keys":[{"kid":"a","alg":"Ed25519","key":")" + padded + R"("}],"primary":"a"})", 200,
       "link-key-fetcher: kid=a decode: illegal base64 data"},
      {"standard alphabet", R"({"keys":[{"kid":"a","alg":"Ed25519","key":")" + standard + R"("}],"primary":"a"})", 200,
       "link-key-fetcher: kid=a decode: illegal base64 data"},
      {"short key",
       R"({"keys":[{"kid":"a","alg":"Ed25519","key":")" + encodeBase64RawURL("abc") + R"("}],"primary":"a"})", 200,
       "link-key-fetcher: kid=a key 3 bytes; want 32"},
      {"unknown primary", R"({"keys":[{"kid":"a","alg":"Ed25519","key":")" + good + R"("}],"primary":"b"})", 200,
       "link-key-fetcher: primary kid \"b\" absent from keys"},
      {"no keys", R"({"keys":[],"primary":"a"})", 200, "link-key-fetcher: response keys array empty"},
      {"no primary", R"({"keys":[{"kid":"a","alg":"Ed25519","key":")" + good + R"("}]})", 200,
       "link-key-fetcher: response primary empty"},
      {"empty kid", R"({"keys":[{"kid":"","alg":"Ed25519","key":")" + good + R"("}],"primary":"a"})", 200,
       "link-key-fetcher: entry has empty kid"},
      {"status", "{}", 503, "link-key-fetcher: status 503"},
      // A key id with escape sequences (title change, screen clear) is
      // shown with its controls made visible.
      {"hostile kid, alg",
       R"({"keys":[{"kid":"\u001b]0;pwn\u0007\u001b[2J","alg":"RSA","key":")" + good + R"("}],"primary":"a"})", 200,
       "link-key-fetcher: kid=␛]0;pwn␇␛[2J unsupported alg \"RSA\""},
      {"hostile kid, decode",
       R"({"keys":[{"kid":"\u001b[2J\u009b","alg":"Ed25519","key":")" + padded + R"("}],"primary":"a"})", 200,
       "link-key-fetcher: kid=␛[2J\uFFFD decode: illegal base64 data"},
      {"hostile kid, size",
       R"({"keys":[{"kid":"\u001b[2J","alg":"Ed25519","key":")" + encodeBase64RawURL("abc") + R"("}],"primary":"a"})",
       200, "link-key-fetcher: kid=␛[2J key 3 bytes; want 32"},
  };
  // Seeds the cache with key 'O' so each refusal can be checked against it.
  serve(R"({"keys":[{"kid":"old","alg":"Ed25519","key":")" + key('O') + R"("}],"primary":"old"})");
  auto f = fetcher();
  ASSERT_FALSE(f->FetchAndUpdate(base::Context::Background()));
  for (const auto& c : cases) {
    serve(c.body, "", c.status);
    auto err = f->FetchAndUpdate(base::Context::Background());
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Text(), c.want) << c.name;
    auto k = f->Lookup("");
    ASSERT_TRUE(k.ok()) << c.name;
    EXPECT_EQ(std::string(k->begin(), k->end()), std::string(32, 'O')) << c.name;
  }
}

// With a 60 s lifetime, adding 61 s expires the set. Lookup then tries a refresh against the
// downed backend, fails, logs, and still returns the stale 'A' key.
TEST_F(LinkKeysTest, ExpiredSetIsServedStaleWhenTheBackendIsDown) {
  serve(R"({"keys":[{"kid":"a","alg":"Ed25519","key":")" + key('A') + R"("}],"primary":"a"})", "max-age=60");
  auto f = fetcher();
  ASSERT_FALSE(f->FetchAndUpdate(base::Context::Background()));
  backend->control("down", R"({"down": true})");
  now += 61s;
  auto k = f->Lookup("");
  ASSERT_TRUE(k.ok()) << k.error().Text();
  EXPECT_EQ(std::string(k->begin(), k->end()), std::string(32, 'A'));
  EXPECT_NE(
      capture->all().find("link-key-fetcher: stale cache served (refresh failed) err=link-key-fetcher: request: "),
      std::string::npos)
      << capture->all();
}

TEST_F(LinkKeysTest, RefusesPlainHTTPToARemoteHostBeforeAnyRequest) {
  auto f = fetcher("http://keys.example.com");
  auto err = f->FetchAndUpdate(base::Context::Background());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "link-key-fetcher: backend base URL: refusing http://keys.example.com: only https:// is allowed (plain "
            "http:// only for 127.0.0.1, ::1 or localhost)");
}

// Here the fake gets a JSON object under "body" instead of raw text, serving the script's own
// public key as kid k1. An empty build key makes backendPubkeyFrom fetch the primary key. A
// non-empty build key is decoded directly: "abc" gives 2 bytes and fails the length check, and
// "!!" is not base64.
TEST_F(LinkKeysTest, BackendPubkeyFetchesOnceOrUsesTheBuildKey) {
  auto f = fetcher();
  backend->control("link-keys", R"({"status": 200, "body": {"keys": [{"kid": "k1", "alg": "Ed25519", "key": ")" +
                                    backend->publicKey + R"("}], "primary": "k1"}})");
  auto k = backendPubkeyFrom("", *f);
  ASSERT_TRUE(k.ok()) << k.error().Text();
  EXPECT_EQ(encodeBase64RawURL(std::string(k->begin(), k->end())), backend->publicKey);

  auto built = backendPubkeyFrom(key('Z'), *f);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(std::string(built->begin(), built->end()), std::string(32, 'Z'));
  EXPECT_EQ(backendPubkeyFrom("abc", *f).error().Text(), "login: BackendPubkeyDefault: 2 bytes, want 32");
  EXPECT_EQ(backendPubkeyFrom("!!", *f).error().Text(),
            "login: BackendPubkeyDefault: decode base64: illegal base64 data");

  // A fresh fetcher has an empty cache, so with the backend down the lookup fails, and the error
  // is prefixed "first-fetch".
  backend->control("down", R"({"down": true})");
  auto fresh = fetcher();
  auto down = backendPubkeyFrom("", *fresh);
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().Text().rfind("login: BackendPubkey: first-fetch: link-key-fetcher: request: ", 0), 0u)
      << down.error().Text();
}

}  // namespace
}  // namespace brinwex::login
