#include "cli/web/url.hpp"

#include <gtest/gtest.h>

namespace brinwex::web {
namespace {

TEST(CheckSecureAddress, HTTPSAlwaysPlainHTTPOnlyOnLoopback) {
  struct Case {
    const char* address;
    bool ok;
  } cases[] = {
      {"https://api.example.com", true},
      {"https://api.example.com:8443/base/", true},
      {"HTTPS://API.EXAMPLE.COM", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.1.2.3", true},
      {"http://[::1]:9000/x", true},
      {"http://localhost:1234", true},
      {"http://LOCALHOST", true},
      {"http://api.example.com", false},
      {"http://127.0.0.1.evil.example.com", false},
      {"http://localhost.evil.example.com", false},
      {"http://[::2]", false},
      {"http://user@api.example.com", false},
      {"ftp://api.example.com", false},
      {"api.example.com", false},
      {"/relative/path", false},
      {"", false},
      {"https://", false},
  };
  for (const auto& c : cases) {
    errors::Error err = CheckSecureAddress("backend base URL", c.address);
    EXPECT_EQ(!err, c.ok) << c.address << ": " << err.Text();
    if (err) {
      EXPECT_EQ(err.Text().rfind("backend base URL: ", 0), 0u) << err.Text();
    }
  }
}

TEST(CheckSecureAddress, TheErrorNamesSchemeAndHostOnly) {
  errors::Error err = CheckSecureAddress("sign-in page URL", "http://signin.example.com/p?token=secret#frag");
  EXPECT_EQ(err.Text(),
            "sign-in page URL: refusing http://signin.example.com: only https:// is allowed (plain http:// only for "
            "127.0.0.1, ::1 or localhost)");
}

TEST(Query, EncodeSortsKeysAndEscapesLikeForms) {
  Values v = ParseQuery("b=2&a=x+y&a=%2F&bad=%zz&=empty");
  EXPECT_EQ(v["a"], (std::vector<std::string>{"x y", "/"}));
  EXPECT_EQ(v.count("bad"), 0u);
  EXPECT_EQ(EncodeQuery(v), "=empty&a=x+y&a=%2F&b=2");
  EXPECT_EQ(QueryEscape("http://127.0.0.1:5/callback"), "http%3A%2F%2F127.0.0.1%3A5%2Fcallback");
}

TEST(Parse, PartsAndString) {
  auto u = Parse("https://user@Host.example:8443/a/b?x=1#top");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "Host.example");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->rawQuery, "x=1");
  EXPECT_EQ(u->fragment, "top");
  EXPECT_EQ(u->String(), "https://user@Host.example:8443/a/b?x=1#top");
  EXPECT_FALSE(Parse("https://host:99999").ok());
  EXPECT_FALSE(Parse("https://ho st/").ok());
  EXPECT_FALSE(Parse(":nothing").ok());
}

TEST(ResolveReference, RedirectLocationsAgainstTheRequest) {
  auto base = Parse("https://api.example.com:8443/v1/cli/claim?x=1");
  ASSERT_TRUE(base.ok());
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"https://other.example.com/a", "https://other.example.com/a"},
      {"http://other.example.com/a", "http://other.example.com/a"},
      {"//cdn.example.com/keys", "https://cdn.example.com/keys"},
      {"/v2/claim", "https://api.example.com:8443/v2/claim"},
      {"/v2/claim?y=2#frag", "https://api.example.com:8443/v2/claim?y=2"},
      {"next", "https://api.example.com:8443/v1/cli/next"},
      {"../up", "https://api.example.com:8443/v1/up"},
      {"/a/./b/../c", "https://api.example.com:8443/a/c"},
      {"?only=query", "https://api.example.com:8443/v1/cli/claim?only=query"},
      {"", "https://api.example.com:8443/v1/cli/claim?x=1"},
  };
  for (const auto& c : cases) {
    auto got = ResolveReference(*base, c.ref);
    ASSERT_TRUE(got.ok()) << c.ref << ": " << got.error().Text();
    EXPECT_EQ(got->String(), c.want) << c.ref;
  }
  EXPECT_FALSE(ResolveReference(*base, "https://bad host/").ok());
}

}  // namespace
}  // namespace brinwex::web
