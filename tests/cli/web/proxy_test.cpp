#include "cli/web/proxy.hpp"

#include <gtest/gtest.h>

namespace brinwex::web {
namespace {

TEST(BypassesProxy, NoProxyEntries) {
  struct Case {
    const char* noProxy;
    const char* host;
    int port;
    bool direct;
  } cases[] = {
      {"", "api.example.com", 443, false},
      {"*", "api.example.com", 443, true},
      {" * ", "anything.test", 8443, true},
      {"api.example.com", "api.example.com", 443, true},
      {"API.Example.COM", "api.example.com", 443, true},
      {"api.example.com", "API.EXAMPLE.COM", 443, true},
      {"example.com", "api.example.com", 443, true},  // a name covers its subdomains
      {"example.com", "example.com", 443, true},
      {"example.com", "notexample.com", 443, false},
      {"example.com", "example.com.evil.test", 443, false},
      {".example.com", "api.example.com", 443, true},  // subdomains only
      {".example.com", "example.com", 443, false},
      {"*.example.com", "api.example.com", 443, true},
      {"*.example.com", "example.com", 443, false},
      {"other.test, api.example.com", "api.example.com", 443, true},
      {"other.test,,api.example.com ", "api.example.com", 443, true},
      {"other.test", "api.example.com", 443, false},
      {"api.example.com:443", "api.example.com", 443, true},
      {"api.example.com:8443", "api.example.com", 443, false},
      {"example.com:8443", "api.example.com", 8443, true},
      {"10.1.2.3", "10.1.2.3", 443, true},
      {"10.1.2.3", "10.1.2.4", 443, false},
      {"10.1.2.3:443", "10.1.2.3", 443, true},
      {"10.0.0.0/8", "10.200.0.1", 443, true},
      {"10.0.0.0/8", "11.0.0.1", 443, false},
      {"10.0.0.0/8", "ten.example.com", 443, false},
      {"2001:db8::1", "2001:db8::1", 443, true},
      {"[2001:db8::1]:443", "2001:db8::1", 443, true},
      {"[2001:db8::1]:80", "2001:db8::1", 443, false},
      {"2001:db8::/32", "2001:db8:1::5", 443, true},
      {"example.com.", "api.example.com", 443, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BypassesProxy(c.noProxy, c.host, c.port), c.direct)
        << "NO_PROXY=" << c.noProxy << " host=" << c.host << ":" << c.port;
  }
}

TEST(ParseProxy, SupportedForms) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* redacted;
  } cases[] = {
      {"http://proxy.corp:3128", "proxy.corp", 3128, "", "", "http://proxy.corp:3128"},
      {"http://proxy.corp:3128/", "proxy.corp", 3128, "", "", "http://proxy.corp:3128"},
      {"HTTP://proxy.corp", "proxy.corp", 80, "", "", "http://proxy.corp:80"},
      {"proxy.corp:3128", "proxy.corp", 3128, "", "", "http://proxy.corp:3128"},
      {"127.0.0.1:3128", "127.0.0.1", 3128, "", "", "http://127.0.0.1:3128"},
      {"http://[::1]:3128", "::1", 3128, "", "", "http://[::1]:3128"},
      {"http://alice:s3cret@proxy.corp:3128", "proxy.corp", 3128, "alice", "s3cret", "http://***@proxy.corp:3128"},
      {"alice:s3cret@proxy.corp:3128", "proxy.corp", 3128, "alice", "s3cret", "http://***@proxy.corp:3128"},
      {"http://al%40ce:p%3Aw%2Fd@proxy.corp:3128", "proxy.corp", 3128, "al@ce", "p:w/d", "http://***@proxy.corp:3128"},
      {"http://alice@proxy.corp:3128", "proxy.corp", 3128, "alice", "", "http://***@proxy.corp:3128"},
  };
  for (const auto& c : cases) {
    auto p = ParseProxy(c.text);
    ASSERT_TRUE(p.ok()) << c.text << ": " << p.error().Text();
    EXPECT_EQ(p->host, c.host) << c.text;
    EXPECT_EQ(p->port, c.port) << c.text;
    EXPECT_EQ(p->user, c.user) << c.text;
    EXPECT_EQ(p->password, c.password) << c.text;
    EXPECT_EQ(p->Redacted(), c.redacted) << c.text;
  }
  EXPECT_EQ(ParseProxy("http://alice:s3cret@proxy.corp:3128")->Authorization(), "Basic YWxpY2U6czNjcmV0");
  EXPECT_EQ(ParseProxy("http://proxy.corp:3128")->Authorization(), "");
}

TEST(ParseProxy, RefusedFormsNameTheProxyButNotItsPassword) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"https://alice:s3cret@proxy.corp:443",
       "proxy https://***@proxy.corp:443: unsupported proxy scheme \"https\" (only http:// proxies are "
       "supported)"},
      {"socks5://alice:s3cret@proxy.corp:1080",
       "proxy socks5://***@proxy.corp:1080: unsupported proxy scheme \"socks5\" (only http:// proxies are "
       "supported)"},
      {"http://alice:s3cret@proxy.corp:99999", "invalid proxy address in HTTPS_PROXY: invalid port"},
      {"http://alice:s3cret@proxy.corp:3128/path", "proxy http://***@proxy.corp:3128: a proxy address has no path"},
      {"http://alice:s3cret%zz@proxy.corp:3128",
       "proxy http://***@proxy.corp:3128: invalid escape in user information"},
      {"http://:3128", "proxy http://:3128: no host in proxy address"},
      // The password holds an unescaped "/": "12345" parses as the port.
      {"http://alice:12345/abc@host", "proxy http://***@host: a proxy address has no path"},
      {"http://alice:12345#@proxy.corp:3128", "proxy http://***@proxy.corp:3128: a proxy address has no path"},
      {"http://alice:12345?@proxy.corp:3128", "proxy http://***@proxy.corp:3128: a proxy address has no path"},
      {"https://proxy.corp\xc2\x9b\x31m:443",
       "proxy https://proxy.corp\ufffd1m:443: unsupported proxy scheme \"https\" "
       "(only http:// proxies are supported)"},
  };
  for (const auto& c : cases) {
    auto p = ParseProxy(c.text);
    ASSERT_FALSE(p.ok()) << c.text;
    EXPECT_EQ(p.error().Text(), c.want) << c.text;
    EXPECT_EQ(p.error().Text().find("s3cret"), std::string::npos) << c.text;
    EXPECT_EQ(p.error().Text().find("12345"), std::string::npos) << c.text;
  }
}

TEST(ParseProxy, ControlCharactersInTheUserNameNeverReachAMessage) {
  // Percent-encoded ESC, CR and LF decode into the credentials, which are
  // sent, but never shown.
  auto p = ParseProxy("http://%1b]0;pwned%07%0d%0a:pw@proxy.corp:3128");
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ(p->user, "\x1b]0;pwned\x07\r\n");
  EXPECT_EQ(p->Redacted(), "http://***@proxy.corp:3128");
  // And a raw one is no address at all.
  auto raw = ParseProxy("http://\x1b]0;pwned\x07:pw@proxy.corp:3128");
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error().Text(), "invalid proxy address in HTTPS_PROXY: invalid control character in URL");
}

TEST(ProxyFor, OnlyHTTPSTargetsThatAreNotLoopbackOrExempt) {
  ProxySettings s{"http://proxy.corp:3128", "internal.test"};
  struct Case {
    const char* target;
    bool proxied;
  } cases[] = {
      {"https://api.example.com/x", true},         {"https://api.example.com:8443/x", true},
      {"http://api.example.com/x", false},  // only https requests use HTTPS_PROXY
      {"https://127.0.0.1:9000/x", false},         {"https://127.9.9.9/x", false},
      {"https://localhost:9000/x", false},         {"https://[::1]:9000/x", false},
      {"https://[0:0:0:0:0:0:0:1]:9000/x", false}, {"https://[::ffff:127.0.0.1]:9000/x", false},
      {"https://svc.internal.test/x", false},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.target);
    ASSERT_TRUE(u.ok()) << c.target;
    auto p = ProxyFor(s, *u);
    ASSERT_TRUE(p.ok()) << c.target << ": " << p.error().Text();
    EXPECT_EQ(p->has_value(), c.proxied) << c.target;
  }
  auto u = Parse("https://api.example.com/x");
  EXPECT_FALSE(ProxyFor(ProxySettings{"", ""}, *u)->has_value());
  EXPECT_FALSE(ProxyFor(ProxySettings{"socks5://p:1", ""}, *u).ok());
}

TEST(ProxySettings, UpperCaseFirstThenLowerCase) {
  auto both = ProxySettings::FromEnv(
      base::Env::Of({{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}, {"no_proxy", "a.test"}}));
  EXPECT_EQ(both.httpsProxy, "http://upper:1");
  EXPECT_EQ(both.noProxy, "a.test");
  auto lower = ProxySettings::FromEnv(base::Env::Of(
      {{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:2"}, {"NO_PROXY", "b.test"}, {"no_proxy", "a"}}));
  EXPECT_EQ(lower.httpsProxy, "http://lower:2");
  EXPECT_EQ(lower.noProxy, "b.test");
  auto none = ProxySettings::FromEnv(base::Env::Of({{"HTTP_PROXY", "http://plain:3"}}));
  EXPECT_EQ(none.httpsProxy, "");
}

}  // namespace
}  // namespace brinwex::web
