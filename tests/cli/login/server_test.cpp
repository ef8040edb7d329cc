/*
 * Tests the loopback sign-in server. LiveServer::Run opens a browser URL through an Opener and
 * listens on a loopback port until a signed envelope is posted to /callback. RunPaste reads the
 * envelope from one input line instead. CapturingOpener hands the URL to the test through a
 * promise. RunTest runs Run on an async thread, pulls callback, state and port out of that URL,
 * and sends requests to the port. Keys signs payloads so tests can build envelopes whose signature
 * is bound to a nonce, port and client version, or deliberately to the wrong ones.
 */
#include "cli/login/server.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "cli/login/nonce.hpp"
#include "cli/login/signer.hpp"
#include "cli/web/http.hpp"
#include "cli/web/url.hpp"
#include "core/errors/envelope.hpp"

namespace brinwex::login {
namespace {

using namespace std::chrono_literals;

// Hands the URL to the test instead of a browser.
class CapturingOpener final : public Opener {
 public:
  // A promise can be set once, so each Running, with its own opener, supports a single Run.
  errors::Error Open(const std::string& url) override {
    urls.set_value(url);
    return {};
  }
  std::promise<std::string> urls;
};

class Keys : public Signer {
 public:
  Keys() : Signer({7}) {}
  // The envelope JSON the sign-in page would post for this binding.
  std::string envelope(const std::string& payload, const std::optional<Binding>& b) const {
    // The signed message is the payload followed by the binding bytes. The envelope carries only
    // the payload and the signature, so the server must rebuild the same binding to verify. With
    // nullopt only the payload is signed.
    std::string m = payload;
    if (b) m.append(reinterpret_cast<const char*>(b->data()), b->size());
    return R"({"payload":")" + encodeBase64RawURL(payload) + R"(","sig":")" + encodeBase64RawURL(sign(m)) + R"("})";
  }
};

// The tests later check the access token and email from this payload.
const std::string kPayload = R"({"access_token":"at-secret","refresh_token":"rt","email":"dev@example.com"})";

struct Running {
  std::shared_ptr<CapturingOpener> opener = std::make_shared<CapturingOpener>();
  std::future<errors::Result<LoginPayload>> result;
  std::string url, callback, state;
  uint16_t port = 0;
};

// Parses the query after the first '?' and returns the first value for the key, or an empty string
// if the key is absent. With no '?', npos + 1 wraps to 0 and the whole string is parsed.
std::string queryValue(const std::string& url, const std::string& key) {
  auto q = url.find('?');
  auto v = web::ParseQuery(url.substr(q + 1));
  return v.count(key) ? v[key].front() : "";
}

class RunTest : public ::testing::Test {
 protected:
  // Starts Run on a thread and waits for the URL it opens.
  void start(std::chrono::nanoseconds timeout = 60s, base::Context ctx = base::Context::Background()) {
    // Nonce and State are the same text here: State must match the callback query, and Nonce goes
    // into the signature binding.
    Options o;
    o.Nonce = "the-nonce";
    o.State = "the-nonce";
    o.BackendPubkey = keys.pub;
    o.Timeout = timeout;
    o.ClientVersion = "1.2.3";
    o.RedirectURL = "https://signin.example.com/cli-login?theme=dark";
    auto urlFuture = run.opener->urls.get_future();
    // The shared_ptr is copied into the async task, so the server lives as long as Run does.
    auto server = std::make_shared<LiveServer>(run.opener, std::nullopt, logging::Logger(), base::Env::Of({}));
    // A future from std::async blocks in its destructor until the task ends, so a test that fails
    // early still waits for Run to time out or finish.
    run.result = std::async(std::launch::async, [server, ctx, o] { return server->Run(ctx, o); });
    // Waits up to 30 s for Run to open the URL. The port in the URL's query is the one the server
    // actually listens on.
    ASSERT_EQ(urlFuture.wait_for(30s), std::future_status::ready);
    run.url = urlFuture.get();
    run.callback = queryValue(run.url, "callback");
    run.state = queryValue(run.url, "state");
    run.port = static_cast<uint16_t>(std::stoi(queryValue(run.url, "port")));
  }

  web::Response send(const std::string& method, const std::string& pathAndQuery, const std::string& body = "",
                     web::Headers headers = {}) {
    web::Request r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(run.port) + pathAndQuery;
    r.body = body;
    r.headers = std::move(headers);
    auto resp = web::Do(base::Context::WithTimeout(base::Context::Background(), 30s), r);
    EXPECT_TRUE(resp.ok()) << resp.error().Text();
    return resp ? *resp : web::Response{};
  }

  bool stillWaiting() { return run.result.wait_for(200ms) == std::future_status::timeout; }

  // Bound to the real port and version "1.2.3", so this is the one envelope Run accepts.
  std::string validEnvelope() { return keys.envelope(kPayload, envelopeBinding("the-nonce", run.port, "1.2.3")); }

  Keys keys;
  Running run;
};

// Existing query parameters such as theme=dark are merged with the added ones, and all are sorted
// by name. The callback address is percent-encoded.
TEST_F(RunTest, BrowserURLCarriesCallbackStatePortVersionSorted) {
  start();
  EXPECT_EQ(run.url, "https://signin.example.com/cli-login?callback=http%3A%2F%2F127.0.0.1%3A" +
                         std::to_string(run.port) + "%2Fcallback&port=" + std::to_string(run.port) +
                         "&state=the-nonce&theme=dark&version=1.2.3");
  send("POST", "/callback?state=the-nonce", validEnvelope());
  EXPECT_TRUE(run.result.get().ok());
}

// A preflight with the page's origin gets 204 and CORS headers, and an unknown path gets 404 with
// no CORS header. Wrong methods and wrong or prefix-only states get 400/405 with the CORS origin.
// None of these ends Run.
TEST_F(RunTest, StrayRequestsNeverEndTheWaitAndTheValidEnvelopeDoes) {
  start();
  auto pre = send("OPTIONS", "/callback?state=the-nonce", "", {{"Origin", "https://signin.example.com"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.Header("Access-Control-Allow-Origin"), "https://signin.example.com");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Methods"), "POST, OPTIONS");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(pre.Header("Access-Control-Max-Age"), "600");
  EXPECT_TRUE(stillWaiting());

  auto root = send("GET", "/");
  EXPECT_EQ(root.status, 404);
  EXPECT_EQ(root.Header("Access-Control-Allow-Origin"), "");
  EXPECT_TRUE(stillWaiting());

  struct Stray {
    const char* method;
    std::string target, body;
    int status;
    const char* text;
  } strays[] = {
      {"GET", "/callback?state=the-nonce", "", 405, "method not allowed\n"},
      {"PUT", "/callback?state=the-nonce", validEnvelope(), 405, "method not allowed\n"},
      {"POST", "/callback", validEnvelope(), 400, "state mismatch\n"},
      {"POST", "/callback?state=wrong", validEnvelope(), 400, "state mismatch\n"},
      {"POST", "/callback?state=the-nonc", "{}", 400, "state mismatch\n"},
  };
  for (const auto& s : strays) {
    auto r = send(s.method, s.target, s.body);
    EXPECT_EQ(r.status, s.status) << s.method << " " << s.target;
    EXPECT_EQ(r.body, s.text) << s.method << " " << s.target;
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "https://signin.example.com");
    EXPECT_TRUE(stillWaiting()) << s.method << " " << s.target << " ended the sign-in";
  }

  auto ok = send("POST", "/callback?state=the-nonce", validEnvelope());
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.Header("Content-Type"), "text/html; charset=utf-8");
  // 205 is the byte length of the success page, so any change to its text changes this number.
  EXPECT_EQ(ok.body.size(), 205u);
  auto result = run.result.get();
  ASSERT_TRUE(result.ok()) << result.error().Text();
  EXPECT_EQ(result->AccessToken, "at-secret");
  EXPECT_EQ(result->Email, "dev@example.com");
}

TEST_F(RunTest, AnEnvelopeSignedForAnotherPortEndsTheSignInWithMismatch) {
  start();
  // Unlike a wrong state, a correctly addressed envelope with a bad signature both answers 400 and
  // ends Run with an error.
  auto r = send("POST", "/callback?state=the-nonce",
                keys.envelope(kPayload, envelopeBinding("the-nonce", run.port + 1, "1.2.3")));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "bad signature\n");
  auto result = run.result.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Text(), "ErrLoopbackFailed: login: ed25519 signature mismatch");
}

TEST_F(RunTest, BodyBeyondOneMebibyteIsCutAndFailsAsBadEnvelope) {
  start();
  std::string big = validEnvelope();
  // size() - 1 puts the padding field before the closing brace. It pushes the body past 1 MiB, so
  // the cut leaves truncated JSON that fails to parse.
  big.insert(big.size() - 1, ",\"pad\":\"" + std::string((1 << 20) + 10, 'x') + "\"");
  web::Request req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(run.port) + "/callback?state=the-nonce";
  req.body = big;
  // The listener stops reading at the cap, so the write of the rest may fail.
  (void)web::Do(base::Context::WithTimeout(base::Context::Background(), 30s), req);
  auto result = run.result.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Text().rfind("login: parse callback envelope: ", 0), 0u) << result.error().Text();
}

// A 300 ms limit ends Run with a timeout. A cancelled context ends the second Run.
TEST_F(RunTest, TimeoutAndContextEndTheWait) {
  start(300ms);
  auto r = run.result.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "ErrLoopbackFailed: login: timeout waiting for callback");

  auto ctx = base::Context::WithCancel(base::Context::Background());
  Running second;
  // Swaps in a fresh Running, because the first opener's promise is already set.
  std::swap(run, second);
  start(60s, ctx);
  ctx.Cancel();
  r = run.result.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "ErrLoopbackFailed: login: ctx done: context canceled");
}

TEST(RunOptions, DefaultsAndEmptyNonce) {
  Options o;
  o.Timeout = 0s;
  o.PortLow = 6000;
  o.PortHigh = 6000;
  // A zero timeout becomes 300 s, and the 6000..6000 range given here is replaced by 49152..65535.
  o.applyDefaults();
  EXPECT_EQ(o.Timeout, 300s);
  EXPECT_EQ(o.PortLow, 49152);
  EXPECT_EQ(o.PortHigh, 65535);

  LiveServer s(std::make_shared<LoggingOpener>(), std::nullopt, logging::Logger(), base::Env::Of({}));
  // Default Options have an empty Nonce, which Run refuses before opening anything.
  auto r = s.Run(base::Context::Background(), Options{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "ErrLoopbackFailed: login: Run called with empty Options.Nonce");
}

TEST(RunOptions, PlainHTTPSignInPageIsRefusedUnlessLoopback) {
  LiveServer s(std::make_shared<LoggingOpener>(), std::nullopt, logging::Logger(), base::Env::Of({}));
  Options o;
  o.Nonce = "n";
  o.RedirectURL = "http://signin.example.com/cli-login";
  auto r = s.Run(base::Context::Background(), o);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("refusing http://signin.example.com"), std::string::npos) << r.error().Text();
}

TEST(AllocatePort, FallsBackToAKernelPortWhenTheRangeIsTaken) {
  // Hold two neighbouring ports so that all 16 tries fail.
  BoundListener a, b;
  // Looks for two neighbouring ports it can hold: the first from 40000..60000, the second asked
  // for at first + 1. If the second comes back elsewhere, both are released and it tries again, up
  // to 50 times.
  for (int tries = 0; tries < 50; tries++) {
    auto first = allocatePort(40000, 60000);
    ASSERT_TRUE(first.ok());
    auto second = allocatePort(first->port + 1, first->port + 2);
    if (second.ok() && second->port == first->port + 1) {
      a = *first;
      b = *second;
      break;
    }
    ::close(first->fd);
    if (second.ok()) ::close(second->fd);
  }
  ASSERT_GT(a.port, 0);
  // The range holds only the two held ports, so the result must come from the kernel fallback and
  // differ from both.
  auto c = allocatePort(a.port, b.port);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_NE(c->port, a.port);
  EXPECT_NE(c->port, b.port);
  // Bound to 127.0.0.1 only.
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(c->fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
  for (int fd : {a.fd, b.fd, c->fd}) ::close(fd);
}

// The handler is called directly with LoopbackPort 5000 and a readBody that ignores its cap. Only
// a deciding request returns afterWrite, and calling the first one delivers exactly one outcome.
TEST(CallbackHandler, OnlyTheFirstDecidingRequestCounts) {
  Keys keys;
  Options o;
  o.Nonce = "n";
  o.State = "s";
  o.LoopbackPort = 5000;
  o.ClientVersion = "v";
  o.BackendPubkey = keys.pub;
  o.RedirectURL = "relative/page";
  int delivered = 0;
  auto h = callbackHandler([&](errors::Result<LoginPayload>) { delivered++; }, o, logging::Logger());
  std::string env = keys.envelope(kPayload, envelopeBinding("n", 5000, "v"));
  auto req = [&](const std::string& method, const std::string& query) {
    HTTPRequest r;
    r.method = method;
    r.path = "/callback";
    r.rawQuery = query;
    r.readBody = [env](size_t) -> errors::Result<std::string> { return env; };
    return r;
  };
  auto first = h(req("POST", "state=s"));
  auto second = h(req("POST", "state=s"));
  EXPECT_EQ(first.response.status, 200);
  EXPECT_EQ(second.response.status, 200);
  // No CORS header for a page address without scheme and host.
  for (const auto& [k, v] : first.response.headers) EXPECT_NE(k, "Access-Control-Allow-Origin");
  ASSERT_TRUE(first.afterWrite);
  // Run keeps the first outcome only; the handler itself never answers a
  // stray request with a decision.
  EXPECT_FALSE(h(req("GET", "state=s")).afterWrite);
  EXPECT_FALSE(h(req("POST", "state=x")).afterWrite);
  EXPECT_FALSE(h(req("OPTIONS", "")).afterWrite);
  first.afterWrite();
  EXPECT_EQ(delivered, 1);
}

TEST(BuildBrowserURL, ErrorsAndVersionLeftOut) {
  // An empty redirect is an error. An empty version leaves the version parameter out, and the
  // space in state "a b" becomes '+'.
  EXPECT_EQ(buildBrowserURL("", 1, "s", "v").error().Text(), "redirect URL empty");
  EXPECT_EQ(*buildBrowserURL("https://x.test/p", 5, "a b", ""),
            "https://x.test/p?callback=http%3A%2F%2F127.0.0.1%3A5%2Fcallback&port=5&state=a+b");
  // The allowed origin keeps scheme, host and port and drops path and query. A relative page has
  // no origin.
  EXPECT_EQ(callbackAllowedOrigin("https://x.test:8443/p?q=1"), "https://x.test:8443");
  EXPECT_EQ(callbackAllowedOrigin("/relative"), "");
}

// Opened in a browser and printed as a request line carries an address:
// spaces and UTF-8 percent-encoded wherever they stand.
TEST(BuildBrowserURL, SpacesAndUTF8ArePercentEncoded) {
  // Userinfo, path and fragment spaces become %20 and UTF-8 is percent-encoded, while query spaces
  // become '+'. Existing %20 escapes and '~' are left as they are.
  EXPECT_EQ(*buildBrowserURL("https://\xc3\xa9 l:pw@x.test/a b/\xc3\xa9?k=v w#f g", 5, "s", ""),
            "https://%C3%A9%20l:pw@x.test/a%20b/%C3%A9?callback=http%3A%2F%2F127.0.0.1%3A5%2Fcallback&k=v+w&port=5&"
            "state=s#f%20g");
  EXPECT_EQ(*buildBrowserURL("https://x.test/already%20escaped/~x", 5, "s", ""),
            "https://x.test/already%20escaped/~x?callback=http%3A%2F%2F127.0.0.1%3A5%2Fcallback&port=5&state=s");
}

// The paste reader accepts raw JSON, base64url, padded base64url, and lines with leading spaces or
// a trailing CR.
TEST(Paste, LineFormsAndErrors) {
  Keys keys;
  std::string env = keys.envelope(kPayload, std::nullopt);
  std::string b64 = encodeBase64RawURL(env);
  std::string padded = b64;
  while (padded.size() % 4) padded += '=';
  for (const std::string& line : {env, b64, padded, "  " + env + "\r"}) {
    LiveServer s(nullptr, base::File::Buffer(false, line + "\n"), logging::Logger());
    Options o;
    o.BackendPubkey = keys.pub;
    auto r = s.RunPaste(base::Context::Background(), o);
    ASSERT_TRUE(r.ok()) << line << ": " << r.error().Text();
    EXPECT_EQ(r->AccessToken, "at-secret");
  }
  struct Bad {
    std::string input, want;
  } bad[] = {
      {"", "login: read paste: EOF"},
      {"\n", "login: parse paste: json: unexpected end of input"},
      {"not-base64!\n", "login: parse paste: paste is not raw JSON nor base64url JSON: illegal base64 data"},
      {keys.envelope(kPayload, envelopeBinding("n", 1, "v")) + "\n",
       "ErrLoopbackFailed: login: ed25519 signature mismatch"},
  };
  // Paste verifies the signature over the payload alone, so an envelope bound to a nonce and port
  // fails with a signature mismatch.
  for (const auto& c : bad) {
    LiveServer s(nullptr, base::File::Buffer(false, c.input), logging::Logger());
    Options o;
    o.BackendPubkey = keys.pub;
    auto r = s.RunPaste(base::Context::Background(), o);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace brinwex::login
