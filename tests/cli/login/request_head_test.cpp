/*
 * Tests ParseRequestHead, which splits an HTTP request head into method, path, raw query and
 * headers. One case checks how header names and values are trimmed, and a table checks which
 * request lines are accepted; every refusal reports just "bad request".
 */
#include "cli/login/request_head.hpp"

#include <gtest/gtest.h>

namespace brinwex::login {
namespace {

TEST(ParseRequestHead, RequestLineAndTrimmedHeaders) {
  // Spaces and tabs are trimmed around header names and values, as in the tab before "Origin" and
  // after "12". An empty value is kept.
  auto h = ParseRequestHead(
      "POST /callback?state=abc&x=1 HTTP/1.1\r\nHost: 127.0.0.1:5000\r\nContent-Length:  12 \t\r\n"
      "X-Empty:\r\n\tOrigin\t: https://signin.example.com\r\n\r\n");
  ASSERT_TRUE(h.ok()) << h.error().Text();
  EXPECT_EQ(h->method, "POST");
  EXPECT_EQ(h->path, "/callback");
  EXPECT_EQ(h->rawQuery, "state=abc&x=1");
  web::Headers want = {
      {"Host", "127.0.0.1:5000"}, {"Content-Length", "12"}, {"X-Empty", ""}, {"Origin", "https://signin.example.com"}};
  EXPECT_EQ(h->headers, want);
}

// The query starts after the first '?', so "/a?b?c" keeps "b?c". A lone '?' gives an empty query,
// and a head without the closing blank line is still accepted.
TEST(ParseRequestHead, Forms) {
  struct Case {
    const char* head;
    bool ok;
    const char* method;
    const char* path;
    const char* query;
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", true, "GET", "/", ""},
      {"OPTIONS /callback HTTP/1.1\r\n", true, "OPTIONS", "/callback", ""},
      {"GET /callback? HTTP/1.1\r\n\r\n", true, "GET", "/callback", ""},
      {"GET /a?b?c HTTP/1.1\r\n\r\n", true, "GET", "/a", "b?c"},
      {"GET /callback\r\n\r\n", false, "", "", ""},              // no version
      {"GET /callback FTP/1.1\r\n\r\n", false, "", "", ""},      // not HTTP
      {"GARBAGE\r\n\r\n", false, "", "", ""},                    // one word
      {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", false, "", "", ""},  // header without ":"
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto h = ParseRequestHead(c.head);
    ASSERT_EQ(h.ok(), c.ok) << c.head;
    if (!h) {
      EXPECT_EQ(h.error().Text(), "bad request");
      continue;
    }
    EXPECT_EQ(h->method, c.method) << c.head;
    EXPECT_EQ(h->path, c.path) << c.head;
    EXPECT_EQ(h->rawQuery, c.query) << c.head;
  }
}

}  // namespace
}  // namespace brinwex::login
