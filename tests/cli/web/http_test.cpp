// The HTTP client against the fake backend over TLS (tests/fakes/
// fake_backend.py --tls) and the fake proxy (tests/fakes/fake_proxy.py):
// bodies that end with the connection, redirects, and the CONNECT tunnel.
#include "cli/web/http.hpp"

#include "core/base/platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#if defined(BRINWEX_OS_LINUX)
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "core/base/files.hpp"
#include "core/types/json.hpp"
#include "support/scratch.hpp"

namespace brinwex::web {
namespace {

struct SeenRequest {
  std::string Method, Path, Body;
  std::map<std::string, std::string> Headers;
};
struct SeenRequests {
  std::vector<SeenRequest> R;
};
struct Tunnel {
  std::string Method, Target;
  std::map<std::string, std::string> Headers;
  std::int64_t Status = 0, Up = 0, Down = 0;
};

}  // namespace
}  // namespace brinwex::web

namespace brinwex::types {
template <>
struct JSONRecord<web::SeenRequest> {
  static constexpr std::string_view kName = "seenRequest";
  static constexpr auto Members() {
    using R = web::SeenRequest;
    return std::tuple{Field("method", &R::Method), Field("path", &R::Path), Field("body", &R::Body),
                      Field("headers", &R::Headers)};
  }
};
template <>
struct JSONRecord<web::SeenRequests> {
  static constexpr std::string_view kName = "seenRequests";
  static constexpr auto Members() { return std::tuple{Field("r", &web::SeenRequests::R)}; }
};
template <>
struct JSONRecord<web::Tunnel> {
  static constexpr std::string_view kName = "tunnel";
  static constexpr auto Members() {
    using R = web::Tunnel;
    return std::tuple{Field("method", &R::Method), Field("target", &R::Target), Field("headers", &R::Headers),
                      Field("status", &R::Status), Field("up", &R::Up),         Field("down", &R::Down)};
  }
};
}  // namespace brinwex::types

namespace brinwex::web {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

// A fake from tests/fakes in a process of its own, killed with the test.
class FakeProcess {
 public:
  FakeProcess(const std::string& script, std::vector<std::string> args) {
    dir = MakeScratchDir("bwx-web");
    (void)base::MkdirAll(dir, 0700);
    std::string ready = dir + "/ready.json";
    std::string path = std::string(BRINWEX_SOURCE_DIR) + "/tests/fakes/" + script;
    std::vector<std::string> argv = {"python3", path, "serve", "--ready-file", ready};
    for (auto a : args) {
      if (auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir);
      argv.push_back(a);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
#if defined(BRINWEX_OS_LINUX)
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
      std::vector<char*> cargs;
      for (auto& a : argv) cargs.push_back(a.data());
      cargs.push_back(nullptr);
      ::execvp("python3", cargs.data());
      ::_exit(127);
    }
    // Waits for the ready file (or the fake's exit); the test's own time
    // limit is the bound.
    while (::access(ready.c_str(), F_OK) != 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        ADD_FAILURE() << script << " exited before it was ready";
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    text_ = *base::ReadFile(ready);
  }
  ~FakeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::system(("rm -rf " + dir).c_str());
  }
  std::string field(const std::string& key) const {
    auto at = text_.find("\"" + key + "\": \"");
    if (at == std::string::npos) return "";
    at += key.size() + 5;
    return text_.substr(at, text_.find('"', at) - at);
  }
  std::string dir;

 private:
  pid_t pid_ = -1;
  std::string text_;
};

FakeProcess* backend = nullptr;
std::string backendURL;  // https://127.0.0.1:<port>
std::string backendPort;

ClientOptions direct() {
  ClientOptions o;
  o.proxy = ProxySettings{};
  return o;
}

base::Context ctx() { return base::Context::WithTimeout(base::Context::Background(), 60s); }

class HTTPTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend = new FakeProcess("fake_backend.py", {"--tls"});
    backendURL = backend->field("url");
    backendPort = backendURL.substr(backendURL.rfind(':') + 1);
    // OpenSSL's default trust store follows SSL_CERT_FILE.
    ::setenv("SSL_CERT_FILE", backend->field("ca_file").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete backend;
    backend = nullptr;
  }
  void SetUp() override { before_ = seen().size(); }

  static void control(const std::string& what, const std::string& json) {
    Request r;
    r.method = "POST";
    r.url = backendURL + "/_fake/" + what;
    r.body = json;
    auto resp = Do(ctx(), r, direct());
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    ASSERT_EQ(resp->status, 200);
  }
  static std::vector<SeenRequest> seen() {
    Request r;
    r.url = backendURL + "/_fake/requests";
    auto resp = Do(ctx(), r, direct());
    EXPECT_TRUE(resp.ok()) << resp.error().Text();
    if (!resp) return {};
    auto all = types::Decode<SeenRequests>("{\"r\":" + resp->body + "}");
    EXPECT_TRUE(all.ok());
    return all ? all->R : std::vector<SeenRequest>{};
  }
  // The requests the backend saw since the test began.
  std::vector<SeenRequest> seenNow() {
    auto all = seen();
    return std::vector<SeenRequest>(all.begin() + static_cast<long>(std::min(before_, all.size())), all.end());
  }
  static void route(const std::string& path, int status, const std::string& location, const std::string& as = "") {
    std::string body = R"({"path": ")" + path + R"(", "status": )" + std::to_string(status);
    if (!location.empty()) body += R"(, "headers": {"Location": ")" + location + "\"}";
    if (!as.empty()) body += R"(, "as": ")" + as + "\"";
    body += R"(, "raw": "routed )" + path + "\"";
    control("route", body + "}");
  }

  size_t before_ = 0;
};

// ---- a TLS connection closed without a close notice -------------------------

TEST_F(HTTPTest, ABodyDelimitedByTheCloseEndsThereWithoutATLSCloseNotice) {
  control("claim", R"({"status": 200, "raw": "{\"access_token\": \"t\"}", "framing": "close"})");
  Request r;
  r.method = "POST";
  r.url = backendURL + "/v1/cli/activations/claim";
  r.body = "{}";
  auto resp = Do(ctx(), r, direct());
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "{\"access_token\": \"t\"}");
}

TEST_F(HTTPTest, ABodyCutShortOfItsLengthOrInsideAChunkIsStillAnError) {
  for (const char* framing : {"cut", "chunk-cut"}) {
    control("claim",
            std::string(R"({"status": 200, "raw": "{\"access_token\": \"t\"}", "framing": ")") + framing + "\"}");
    Request r;
    r.method = "POST";
    r.url = backendURL + "/v1/cli/activations/claim";
    auto resp = Do(ctx(), r, direct());
    ASSERT_FALSE(resp.ok()) << framing;
    EXPECT_THAT(resp.error().Text(), HasSubstr("unexpected EOF")) << framing;
  }
  // A chunked body that is whole is read as before.
  control("claim", R"({"status": 200, "raw": "whole", "framing": "chunked"})");
  Request r;
  r.method = "POST";
  r.url = backendURL + "/v1/cli/activations/claim";
  auto resp = Do(ctx(), r, direct());
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->body, "whole");
}

// ---- redirects ---------------------------------------------------------------

TEST_F(HTTPTest, RedirectsChangeTheMethodAsBrowsersDo) {
  struct Case {
    int status;
    const char* method;
    bool keepsBody;
  } cases[] = {{301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true}};
  route("/echo", 200, "");
  for (const auto& c : cases) {
    std::string from = "/r/" + std::to_string(c.status);
    route(from, c.status, "/echo");
    size_t mark = seen().size();
    Request r;
    r.method = "POST";
    r.url = backendURL + from;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = R"({"activation_token":"tok"})";
    auto resp = Do(ctx(), r, direct());
    ASSERT_TRUE(resp.ok()) << c.status << ": " << resp.error().Text();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, "routed /echo");
    auto all = seen();
    ASSERT_EQ(all.size(), mark + 2) << c.status;
    const SeenRequest& second = all[mark + 1];
    EXPECT_EQ(second.Path, "/echo");
    EXPECT_EQ(second.Method, c.method) << c.status;
    EXPECT_EQ(second.Body, c.keepsBody ? r.body : "") << c.status;
    EXPECT_EQ(second.Headers.count("Content-Type"), c.keepsBody ? 1u : 0u) << c.status;
  }
}

TEST_F(HTTPTest, ARedirectedClaimAndLinkKeysAreFollowed) {
  route("/old/claim", 307, "/v2/claim");
  route("/v2/claim", 0, "", "/v1/cli/activations/claim");
  Request r;
  r.method = "POST";
  r.url = backendURL + "/old/claim";
  r.body = R"({"activation_token":"tok"})";
  auto resp = Do(ctx(), r, direct());
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_THAT(resp->body, HasSubstr("access_token"));
  // Absolute, to another name of the same server.
  route("/old/keys", 302, "https://localhost:" + backendPort + "/.well-known/brinwex-link-keys");
  Request g;
  g.url = backendURL + "/old/keys";
  auto keys = Do(ctx(), g, direct());
  ASSERT_TRUE(keys.ok()) << keys.error().Text();
  EXPECT_EQ(keys->status, 200);
  EXPECT_THAT(keys->body, HasSubstr("\"primary\""));
}

TEST_F(HTTPTest, ARedirectToAnythingButHTTPSIsAnErrorNamingTheTarget) {
  struct Case {
    std::string location;
    std::string want;
  } cases[] = {
      {"http://127.0.0.1:" + backendPort + "/plain", "Get \"" + backendURL +
                                                         "/r/away\": redirect to \"http://127.0.0.1:" + backendPort +
                                                         "/plain\" refused: only https:// is allowed"},
      {"ftp://files.example.com/keys",
       "Get \"" + backendURL +
           "/r/away\": redirect to \"ftp://files.example.com/keys\" refused: only https:// is "
           "allowed"},
      {"javascript:alert(1)",
       "Get \"" + backendURL + "/r/away\": redirect to \"javascript:alert(1)\" refused: only https:// is allowed"},
  };
  for (const auto& c : cases) {
    route("/r/away", 302, c.location);
    Request r;
    r.url = backendURL + "/r/away";
    auto resp = Do(ctx(), r, direct());
    ASSERT_FALSE(resp.ok()) << c.location;
    EXPECT_EQ(resp.error().Text(), c.want);
  }
}

TEST_F(HTTPTest, AControlCharacterInAnAddressOrALocationIsRefusedBeforeItIsSent) {
  Request r;
  r.method = "POST";
  r.url = backendURL + "/a\r\nInjected-Header: yes\r\nX-Pad: /b";
  r.body = R"({"activation_token":"tok"})";
  auto resp = Do(ctx(), r, direct());
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Text(), "Post \"" + backendURL +
                                     "/a\u240d\u240aInjected-Header: yes\u240d\u240aX-Pad: /b\": invalid control "
                                     "character in URL");
  EXPECT_TRUE(seenNow().empty());

  route("/r/inject", 307, "/a\\nInjected-Header: yes");
  r.url = backendURL + "/r/inject";
  resp = Do(ctx(), r, direct());
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Text(), "Post \"" + backendURL +
                                     "/r/inject\": failed to parse Location header \"/a\u240aInjected-Header: yes\": "
                                     "invalid control character in URL");
  auto s = seenNow();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].Path, "/r/inject");
}

TEST_F(HTTPTest, SpacesAndBytesAbove0x7EAreSentPercentEncoded) {
  route("/sp%20ace/%C3%A9", 200, "");
  Request r;
  r.url = backendURL + "/sp ace/\xc3\xa9?q=a b";
  auto resp = Do(ctx(), r, direct());
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "routed /sp%20ace/%C3%A9");
  // So is a redirect's Location.
  route("/r/space", 302, "/sp ace/\xc3\xa9");
  r.url = backendURL + "/r/space";
  resp = Do(ctx(), r, direct());
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  auto s = seenNow();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].Path, "/sp%20ace/%C3%A9?q=a%20b");
  EXPECT_EQ(s[2].Path.substr(0, 8), "/sp%20ac");
  EXPECT_EQ(s[2].Path.find(' '), std::string::npos);
}

TEST_F(HTTPTest, ABodyIsNeverSentAgainToAnotherOrigin) {
  route("/echo", 200, "");
  std::string other = "https://localhost:" + backendPort + "/echo";
  for (int status : {307, 308}) {
    std::string from = "/r/cross/" + std::to_string(status);
    route(from, status, other);
    size_t mark = seen().size();
    Request r;
    r.method = "POST";
    r.url = backendURL + from;
    r.body = R"({"activation_token":"tok"})";
    auto resp = Do(ctx(), r, direct());
    ASSERT_FALSE(resp.ok()) << status;
    EXPECT_EQ(resp.error().Text(), "Post \"" + r.url + "\": redirect to \"" + other +
                                       "\" refused: the request's body is not sent again to another scheme, host "
                                       "or port");
    EXPECT_EQ(seen().size(), mark + 1) << status;
  }
  // Without a body, and where the method changes, the redirect is followed.
  route("/r/cross/302", 302, other);
  for (const char* from : {"/r/cross/307", "/r/cross/302"}) {
    Request r;
    r.method = std::string(from) == "/r/cross/302" ? "POST" : "GET";
    r.url = backendURL + from;
    if (r.method == "POST") r.body = R"({"activation_token":"tok"})";
    auto resp = Do(ctx(), r, direct());
    ASSERT_TRUE(resp.ok()) << from << ": " << resp.error().Text();
    EXPECT_EQ(resp->body, "routed /echo");
  }
  auto s = seenNow();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back().Body, "");
}

TEST(Address, IsShownWithoutItsUserInformation) {
  Request r;
  r.url = "https://alice:s3cret@127.0.0.1:1/x";
  auto resp = Do(ctx(), r, direct());
  ASSERT_FALSE(resp.ok());
  EXPECT_THAT(resp.error().Text(), testing::StartsWith("Get \"https://***@127.0.0.1:1/x\": dial tcp 127.0.0.1:1: "));
  EXPECT_THAT(resp.error().Text(), Not(HasSubstr("alice")));
}

TEST_F(HTTPTest, TenRedirectsAreFollowedAndTheEleventhIsAnError) {
  for (int i = 0; i < 10; i++) route("/hop/" + std::to_string(i), 302, "/hop/" + std::to_string(i + 1));
  route("/hop/10", 200, "");
  Request r;
  r.url = backendURL + "/hop/0";
  auto resp = Do(ctx(), r, direct());
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->body, "routed /hop/10");

  route("/hop/10", 302, "/hop/11");
  route("/hop/11", 200, "");
  size_t mark = seen().size();
  auto loop = Do(ctx(), r, direct());
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().Text(), "Get \"" + backendURL + "/hop/10\": stopped after 10 redirects");
  EXPECT_EQ(seen().size(), mark + 11);
}

TEST_F(HTTPTest, AuthorizationStaysWithTheHostItWasMeantFor) {
  route("/echo", 200, "");
  route("/r/same", 302, "/echo");
  route("/r/other", 302, "https://localhost:" + backendPort + "/echo");
  for (const char* from : {"/r/same", "/r/other"}) {
    size_t mark = seen().size();
    Request r;
    r.url = backendURL + from;
    r.headers = {{"Authorization", "Bearer secret"}, {"Accept", "application/json"}};
    auto resp = Do(ctx(), r, direct());
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    auto all = seen();
    ASSERT_EQ(all.size(), mark + 2);
    EXPECT_EQ(all[mark].Headers["Authorization"], "Bearer secret");
    bool same = std::string(from) == "/r/same";
    EXPECT_EQ(all[mark + 1].Headers.count("Authorization"), same ? 1u : 0u) << from;
    EXPECT_EQ(all[mark + 1].Headers["Accept"], "application/json");
  }
}

TEST(RedirectRequest, A307Or308KeepsItsBodyOnTheSameOrigin) {
  struct Case {
    const char* from;
    const char* location;
    bool follows;
  } cases[] = {
      {"https://api.example.com/a", "/b", true},
      {"https://api.example.com/a", "https://API.example.com:443/b", true},
      {"https://api.example.com/a", "https://api.example.com:8443/b", false},
      {"https://api.example.com/a", "https://cdn.example.com/b", false},
      {"https://api.example.com/a", "//cdn.example.com/b", false},
      {"http://127.0.0.1:8080/a", "https://127.0.0.1:8080/b", false},
  };
  for (const auto& c : cases) {
    for (int status : {307, 308}) {
      Request req;
      req.method = "POST";
      req.url = c.from;
      req.body = R"({"activation_token":"tok"})";
      auto next = RedirectRequest(req, req, status, c.location);
      EXPECT_EQ(next.ok(), c.follows) << status << " " << c.location;
      if (next) {
        EXPECT_EQ(next->body, req.body);
      }
      // Without a body, or turned into a GET, it goes anywhere https://.
      req.body.clear();
      EXPECT_TRUE(RedirectRequest(req, req, status, c.location).ok()) << c.location;
      req.body = "x";
      EXPECT_TRUE(RedirectRequest(req, req, 302, c.location).ok()) << c.location;
    }
  }
}

TEST(RedirectRequest, AuthorizationDroppedForAnotherHostOrPort) {
  Request initial;
  initial.url = "https://api.example.com/a";
  initial.headers = {{"authorization", "Bearer x"}, {"Cookie", "c=1"}, {"Accept", "*/*"}};
  struct Case {
    const char* location;
    bool keeps;
  } cases[] = {
      {"/b", true},
      {"https://API.example.com/b", true},
      {"https://api.example.com:443/b", true},
      {"https://api.example.com:8443/b", false},
      {"https://cdn.example.com/b", false},
      {"https://example.com/b", false},
  };
  for (const auto& c : cases) {
    auto next = RedirectRequest(initial, initial, 302, c.location);
    ASSERT_TRUE(next.ok()) << c.location;
    EXPECT_EQ(HeaderValue(next->headers, "Authorization").empty(), !c.keeps) << c.location;
    EXPECT_EQ(HeaderValue(next->headers, "Cookie").empty(), !c.keeps) << c.location;
    EXPECT_EQ(HeaderValue(next->headers, "Accept"), "*/*");
  }
  // Back on the first host after a detour, the header returns.
  Request detour = *RedirectRequest(initial, initial, 302, "https://cdn.example.com/b");
  auto back = RedirectRequest(initial, detour, 302, "https://api.example.com/c");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(HeaderValue(back->headers, "Authorization"), "Bearer x");
}

// ---- through a proxy ---------------------------------------------------------

class ProxyTest : public HTTPTest {
 protected:
  void SetUp() override {
    HTTPTest::SetUp();
    proxy_ = std::make_unique<FakeProcess>(
        "fake_proxy.py", std::vector<std::string>{"--auth", "alice:p@ss w:rd", "--map", "backend.test=127.0.0.1",
                                                  "--map", "evil.test=127.0.0.1", "--record", "{dir}/tunnels.jsonl"});
    proxyURL_ = proxy_->field("url");
  }
  ClientOptions via(const std::string& userinfo, const std::string& noProxy = "") {
    ClientOptions o;
    o.proxy = ProxySettings{"http://" + userinfo + "@" + proxyURL_.substr(7), noProxy};
    return o;
  }
  // What the proxy recorded, once it holds `want` tunnels: it records a
  // tunnel when both ends have closed, which may come after the answer.
  std::vector<Tunnel> tunnels(size_t want) {
    std::vector<Tunnel> out;
    std::string path = proxy_->dir + "/tunnels.jsonl";
    auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      auto text = base::ReadFile(path);
      size_t lines = text ? static_cast<size_t>(std::count(text->begin(), text->end(), '\n')) : 0;
      if (lines >= want || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(10ms);
    }
    auto text = base::ReadFile(path);
    if (!text) return out;
    for (size_t at = 0; at < text->size();) {
      size_t nl = text->find('\n', at);
      auto t = types::Decode<Tunnel>(std::string_view(*text).substr(at, nl - at));
      EXPECT_TRUE(t.ok());
      if (t) out.push_back(*t);
      at = nl == std::string::npos ? text->size() : nl + 1;
    }
    return out;
  }
  std::unique_ptr<FakeProcess> proxy_;
  std::string proxyURL_;
};

TEST_F(ProxyTest, TheRequestGoesThroughATunnelWithTheProxysCredentials) {
  Request r;
  r.url = "https://backend.test:" + backendPort + "/.well-known/brinwex-link-keys";
  auto resp = Do(ctx(), r, via("alice:p%40ss%20w%3Ard"));
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_THAT(resp->body, HasSubstr("\"primary\""));
  auto t = tunnels(1);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].Method, "CONNECT");
  EXPECT_EQ(t[0].Target, "backend.test:" + backendPort);
  EXPECT_EQ(t[0].Headers["Host"], "backend.test:" + backendPort);
  EXPECT_EQ(t[0].Headers["Proxy-Authorization"], "Basic YWxpY2U6cEBzcyB3OnJk");  // alice:p@ss w:rd
  EXPECT_EQ(t[0].Status, 200);
  EXPECT_GT(t[0].Up, 0);
  EXPECT_GT(t[0].Down, 0);
  auto s = seenNow();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back().Path, "/.well-known/brinwex-link-keys");
  EXPECT_EQ(s.back().Headers["Host"], "backend.test:" + backendPort);
}

TEST_F(ProxyTest, TheBackendsCertificateIsVerifiedThroughTheTunnel) {
  // The proxy reaches the same server, but its certificate does not name evil.test.
  Request r;
  r.url = "https://evil.test:" + backendPort + "/.well-known/brinwex-link-keys";
  auto resp = Do(ctx(), r, via("alice:p%40ss%20w%3Ard"));
  ASSERT_FALSE(resp.ok());
  EXPECT_THAT(resp.error().Text(), HasSubstr("tls: failed to verify certificate"));
  auto t = tunnels(1);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].Target, "evil.test:" + backendPort);
}

TEST_F(ProxyTest, ProxyFailuresNameTheProxyButNeverItsPassword) {
  Request r;
  r.url = "https://backend.test:" + backendPort + "/.well-known/brinwex-link-keys";
  std::vector<std::string> texts;
  // The second user name holds percent-encoded ESC (a title-setting
  // sequence), CR and LF.
  for (const char* userinfo : {"alice:wrong-secret", "%1b]0;pwned%07%0d%0a:wrong-secret"}) {
    auto refused = Do(ctx(), r, via(userinfo));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().Text(), "Get \"" + r.url + "\": proxy http://***@" + proxyURL_.substr(7) +
                                          ": CONNECT backend.test:" + backendPort +
                                          ": proxy answered 407 Proxy Authentication Required");
    texts.push_back(refused.error().Text());
  }
  // A proxy that is not there.
  std::string gone = proxyURL_.substr(7);
  proxy_.reset();
  ClientOptions o;
  o.proxy = ProxySettings{"http://alice:wrong-secret@" + gone, ""};
  auto down = Do(ctx(), r, o);
  ASSERT_FALSE(down.ok());
  EXPECT_THAT(down.error().Text(), HasSubstr("proxy http://***@" + gone + ": dial tcp " + gone + ": "));
  texts.push_back(down.error().Text());
  for (const auto& text : texts) {
    EXPECT_THAT(text, Not(HasSubstr("wrong-secret")));
    EXPECT_THAT(text, Not(HasSubstr("alice")));
    EXPECT_THAT(text, Not(HasSubstr("pwned")));
  }
}

TEST_F(ProxyTest, LoopbackAndNoProxyHostsAreReachedDirectly) {
  Request r;
  r.url = backendURL + "/.well-known/brinwex-link-keys";  // 127.0.0.1
  auto resp = Do(ctx(), r, via("alice:p%40ss%20w%3Ard"));
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  r.url = "https://localhost:" + backendPort + "/.well-known/brinwex-link-keys";
  resp = Do(ctx(), r, via("alice:p%40ss%20w%3Ard", "backend.test"));
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  // Nothing went through the proxy (no wait: nothing is expected).
  EXPECT_TRUE(tunnels(0).empty());
}

}  // namespace
}  // namespace brinwex::web
