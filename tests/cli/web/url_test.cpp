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

TEST(Parse, AControlCharacterAnywhereIsRefused) {
  // Any of these in a request line would end it or start a header.
  for (std::string text : std::vector<std::string>{
           "https://api.example.com/a\nInjected-Header: yes", "https://api.example.com/a\r\nX: y",
           "https://api.example.com/a\tb", "https://api.example.com/a?q=\x1b]0;t\x07", "https://api.example.com/a#\x7f",
           "https://us\ner@api.example.com/", std::string("https://api.example.com/\0x", 25), "/a\nb", "?q=\r"}) {
    auto u = Parse(text);
    ASSERT_FALSE(u.ok()) << text;
    EXPECT_EQ(u.error().Text(), "invalid control character in URL");
  }
  // Spaces and bytes above 0x7E parse; they are escaped when sent.
  EXPECT_TRUE(Parse("https://api.example.com/a b/\xc3\xa9?q=a b").ok());
}

TEST(EscapeForRequest, SpacesAndBytesAbove0x7EOnly) {
  EXPECT_EQ(EscapeForRequest("/a b/\xc3\xa9/\xff"), "/a%20b/%C3%A9/%FF");
  EXPECT_EQ(EscapeForRequest("/already%20escaped/~x_y-z.1"), "/already%20escaped/~x_y-z.1");
  EXPECT_EQ(EscapeForRequest("q=a+b&r=\"<x>\""), "q=a+b&r=\"<x>\"");
}

TEST(ShownAddress, UserInformationNeverShowsAndControlsAreSanitized) {
  struct Case {
    const char* address;
    bool originOnly;
    const char* want;
  } cases[] = {
      {"https://api.example.com/v1/x?y=1", false, "https://api.example.com/v1/x?y=1"},
      {"https://api.example.com/v1/x?y=1", true, "https://api.example.com"},
      {"https://alice:s3cret@api.example.com:8443/x", false, "https://***@api.example.com:8443/x"},
      {"https://alice:s3cret@api.example.com:8443/x", true, "https://***@api.example.com:8443"},
      // User information lies in the authority, which ends at the first
      // "/", "?" or "#": an "@" after it is part of the path, query or
      // fragment, and the host before it is the one a request reaches.
      {"https://127.0.0.1:1/p@th?u=x:SECRETPW@y", false, "https://127.0.0.1:1/p@th?u=x:SECRETPW@y"},
      {"https://127.0.0.1:1/p@th?u=x:SECRETPW@y", true, "https://127.0.0.1:1"},
      {"http://alice:12345/abc@host", false, "http://alice:12345/abc@host"},
      {"http://alice:12345/abc@host", true, "http://alice:12345"},
      {"https://api.example.com?to=a@b.example#c@d", false, "https://api.example.com?to=a@b.example#c@d"},
      {"https://api.example.com#c@d", true, "https://api.example.com"},
      {"https://alice:s3cret@api.example.com/p@th?u=x:y@z", false, "https://***@api.example.com/p@th?u=x:y@z"},
      {"https://alice:s3cret@api.example.com?q@r", true, "https://***@api.example.com"},
      {"https://al@ce:s3@cret@api.example.com/x", false, "https://***@api.example.com/x"},
      {"https://alice:pa%2Fss%40w@api.example.com/x", false, "https://***@api.example.com/x"},
      {"//alice:s3cret@cdn.example.com/k@v", false, "//***@cdn.example.com/k@v"},
      // An address that does not parse reached nobody, and its password may
      // hold a "/", "?" or "#": everything up to its last "@" is hidden.
      {"http://alice:pa?ss#x@host:3128/", true, "http://***@host:3128"},
      {"http://alice:pa/ss@host:3128/x", false, "http://***@host:3128/x"},
      {"alice:s3cret@proxy.corp:3128", false, "***@proxy.corp:3128"},
      {"//alice:s3cret@cdn.example.com/k", false, "//***@cdn.example.com/k"},
      {"/relative/path", false, "/relative/path"},
      {"https://api.example.com/a\nInjected: yes", false, "https://api.example.com/a\u240aInjected: yes"},
      {"https://api.example.com/\x1b]0;title\x07", false, "https://api.example.com/\u241b]0;title\u2407"},
      {"https://h\xc2\x9b\x31m.example.com/", true, "https://h\ufffd1m.example.com"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShownAddress(c.address, c.originOnly), c.want) << c.address << (c.originOnly ? " (origin)" : "");
}

TEST(CheckSecureAddress, TheRefusalNamesTheHostItReadAndNoPassword) {
  const std::string rest = ": only https:// is allowed (plain http:// only for 127.0.0.1, ::1 or localhost)";
  // The host and port before the first "/", not the text after a later "@".
  EXPECT_EQ(CheckSecureAddress("backend base URL", "http://alice:12345/abc@evil.example.com/v1").Text(),
            "backend base URL: refusing http://alice:12345" + rest);
  EXPECT_EQ(CheckSecureAddress("backend base URL", "http://example.com/cli-login?hint=a@b.example").Text(),
            "backend base URL: refusing http://example.com" + rest);
  EXPECT_EQ(CheckSecureAddress("backend base URL", "http://alice:s3cret@evil.example.com/v1@x").Text(),
            "backend base URL: refusing http://***@evil.example.com" + rest);
  EXPECT_EQ(CheckSecureAddress("backend base URL", "https://api.example.com/a\r\nInjected-Header: yes").Text(),
            "backend base URL: invalid address: invalid control character in URL");
}

}  // namespace
}  // namespace brinwex::web
