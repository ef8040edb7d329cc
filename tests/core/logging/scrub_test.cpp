// Text scrubbing: each kind of secret, the order of the passes, and the
// fast path's output against the plain sequence of passes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/logging/scrub.hpp"

namespace brinwex::logging {
namespace {

TEST(ScrubString, ReplacesEachKind) {
  struct Case {
    std::string in, want;
  };
  std::vector<Case> cases = {
      {"auth Bearer abc.DEF-123_+/= done", "auth *** done"},
      {"BEARER\t\tx", "***"},
      // A doubled scheme word must not be taken for the token, leaving the
      // real token behind it in the clear.
      {"Authorization: Bearer Bearer abc.DEF-123 end", "Authorization: *** end"},
      {"bearer BEARER\tbearer tok", "***"},
      {"key bwx_live.AbC-09_z end", "key *** end"},
      {"sk-ant-api03-AbCd_ef-12.3", "***"},
      {"sk-proj-Zz09_-x", "***"},
      {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_-x", "jwt ***"},
      {"ClaudeAIOAuth token", "*** token"},
      {"anthropic-beta oauth-2025-04-20", "anthropic-beta ***"},
      {"peer 192.168.10.200:443", "peer <ip-redacted>:443"},
      {"version 1.2.3.4 of", "version <ip-redacted> of"},
      {"at 12:34:56 sharp", "at <ip-redacted> sharp"},
      {"v6 2001:db8:85a3:0:0:8a2e:370:7334!", "v6 <ip-redacted>!"},
      {"v6 2001:db8::1 up", "v6 <ip-redacted> up"},
      {"link fe80::1%en0 up", "link <ip-redacted> up"},
      {"[fe80::a:b%25eth0]:8080", "[<ip-redacted>]:8080"},
      {"net 2001:db8::/32", "net <ip-redacted>/32"},
      {"v6 2001:db8:85a3::8a2e:370:7334.", "v6 <ip-redacted>."},
      {"full fe80:0:0:0:1:2:3:4%wlan0 x", "full <ip-redacted> x"},
      {"mapped 64:ff9b::192.0.2.1", "mapped <ip-redacted><ip-redacted>"},
      {"code std::string and base::File", "code std::string and base::File"},
      {"loopback ::1", "loopback ::1"},
      {"ts 2026-03-04T05:06:07.123456789Z", "ts 2026-03-04T05:06:07.123456789Z"},
      {"open /Users/alice/Library/x.txt", "open ~/Library/x.txt"},
      {"/home/bob", "~"},
      // What a pass wrote is not scrubbed again (scrubbing is idempotent).
      {"/Users//Users/a", "/Users/~"},
      {"/home//Users/a x", "/home/~ x"},
      {R"(path "/home/bob" quoted)", R"(path "~" quoted)"},
      {R"("C:\\Users\\carol\\AppData")", R"("~\\AppData")"},
      {R"(C:\Users\carol\AppData)", R"(~\AppData)"},
      // A replacement that ends a word lets an earlier pass take what it
      // could not take before: the passes run again until nothing changes.
      {R"(B:a:ar:\Users\r)", R"(<ip-redacted>~)"},
      {"Z@lovelace.dev8::1%en0:db8::1%en0 up", "<email-redacted><ip-redacted>:<ip-redacted> up"},
      {R"(dir=D:\Users\dan)", R"(dir=~)"},
      {"mail a.b+c%d@mail.example.co.uk now", "mail <email-redacted> now"},
      {"user@10.0.0.1.com", "user@<ip-redacted>.com"},
      {"nothing to see here", "nothing to see here"},
      {"", ""},
      {"bytes \xff\xfe /home/\xff\xfe/x", "bytes \xff\xfe ~/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScrubString(c.in), c.want) << c.in;
    EXPECT_EQ(ScrubBytes(c.in), c.want) << c.in;
    EXPECT_EQ(ScrubStringSequential(c.in), c.want) << c.in;
  }
}

// Texts built from pieces that touch several patterns at once, so that one
// replacement can make or break a match of a later pass.
TEST(ScrubString, ScrubbedTextStaysAsItIs) {
  for (const char* text :
       {"/Users//Users/a", "/home//Users/a x", "/home//home/b", "C:\\Users\\C:\\Users\\x", "B:a:ar:\\Users\\r",
        "Z@lovelace.dev8::1%en0 x", "Bearer Bearer tok", "mail a@b.cc at /Users/a@b.cc"}) {
    const std::string once = ScrubString(text);
    EXPECT_EQ(ScrubString(once), once) << text;
  }
}

TEST(ScrubString, FastPathEqualsPlainSequence) {
  const std::vector<std::string> pieces = {
      // clang-format off
      "Bearer ",   "bearer\t", "tok",      "bwx_",     "sk-ant-",  "sk-proj-", "eyJ",        "claudeAiOauth",
      "oauth-2025-04-20",      "10.",      "0.",       "1",        "255",      ":",          "fe80",
      "::",        "ab:",      "/home/",   "/Users/",  "alice",    "/",        "C:\\Users\\", "C:\\\\Users\\\\",
      "@",         "example",  ".com",     ".",        " ",        "\"",       "x",          "-",
      "_",         "\n",       "+",        "=",        "%",        "\xc3\xa9", "\xff",       "T12:00:00",
      "%en0",      "db8",
      // clang-format on
  };
  std::mt19937 rng(12345);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> len(0, 24);
  for (int i = 0; i < 20000; i++) {
    std::string s;
    int n = len(rng);
    for (int k = 0; k < n; k++) s += pieces[pick(rng)];
    ASSERT_EQ(ScrubString(s), ScrubStringSequential(s)) << s;
  }
}

}  // namespace
}  // namespace brinwex::logging
