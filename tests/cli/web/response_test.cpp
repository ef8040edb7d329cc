// Reading a response off a byte stream: the framing of its body, interim
// answers before the final one, and what a header field's name may hold.
#include "cli/web/response.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace brinwex::web {
namespace {

struct Read {
  Response resp;
  std::string err;
};

// The head, then the body as Do reads it (none after a 101), from stream
// handed out step bytes at a time.
Read readAll(const std::string& stream, size_t step) {
  size_t pos = 0;
  ReadFn read = [&](char* buf, size_t cap) -> errors::Result<size_t> {
    const size_t n = std::min({cap, step, stream.size() - pos});
    std::copy_n(stream.data() + pos, n, buf);
    pos += n;
    return n;
  };
  Read r;
  std::string rest;
  if (auto err = ReadResponseHead(read, r.resp, rest)) {
    r.err = err.Text();
  } else if (r.resp.status != 101) {
    if (auto err = ReadResponseBody(read, rest, r.resp, 1 << 20)) r.err = err.Text();
  }
  return r;
}

std::string ok(const std::string& head, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + head + "\r\n" + body;
}

TEST(ReadResponse, FramingInterimAnswersAndFieldNames) {
  struct Case {
    const char* name;
    std::string stream;
    int status;
    std::string body;
    std::string err;  // "" for none
  };
  const std::string interims = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                               "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
  std::string endless;
  while (endless.size() <= 64 * 1024) endless += "HTTP/1.1 100 Continue\r\n\r\n";
  const Case cases[] = {
      {"a length", ok("Content-Length: 5\r\n", "hello"), 200, "hello", ""},
      {"chunked", ok("Transfer-Encoding: chunked\r\n", "2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n"), 200, "hello", ""},
      {"until the end of the stream", ok("", "hello"), 200, "hello", ""},
      // Content-Length: one number, however often it is stated.
      {"a length stated twice", ok("Content-Length: 5\r\nContent-Length: 5\r\n", "hello"), 200, "hello", ""},
      {"a list of one length", ok("content-length: 5, 5,5\r\n", "hello"), 200, "hello", ""},
      {"two lengths that differ", ok("Content-Length: 130\r\nContent-Length: 133\r\n", std::string(133, 'x')), 0,
       "", "conflicting Content-Length values"},
      {"the second of two differing", ok("Content-Length: 5\r\nCONTENT-LENGTH: 3\r\n", "hello"), 0, "",
       "conflicting Content-Length values"},
      {"a list of lengths that differ", ok("Content-Length: 5, 3\r\n", "hello"), 0, "",
       "conflicting Content-Length values"},
      {"an empty length", ok("Content-Length:\r\n", "hello"), 0, "", "bad Content-Length"},
      {"an empty list member", ok("Content-Length: 5,\r\n", "hello"), 0, "", "bad Content-Length"},
      {"a length that is no number", ok("Content-Length: 5x\r\n", "hello"), 0, "", "bad Content-Length"},
      {"a negative length", ok("Content-Length: -5\r\n", "hello"), 0, "", "bad Content-Length"},
      // 1xx answers before the final one are skipped, whatever they hold.
      {"100 Continue, then the answer", "HTTP/1.1 100 Continue\r\n\r\n" + ok("Content-Length: 2\r\n", "ok"), 200,
       "ok", ""},
      {"several interim answers", interims + ok("Content-Length: 2\r\n", "ok"), 200, "ok", ""},
      {"interim answers then an error status",
       interims + "HTTP/1.1 400 Bad Request\r\nContent-Length: 3\r\n\r\nbad", 400, "bad", ""},
      {"an interim answer and then nothing", "HTTP/1.1 100 Continue\r\n\r\n", 0, "", "unexpected EOF"},
      {"interim answers without end", endless, 0, "", "response head too large"},
      {"a malformed interim answer", "HTTP/1.1 100 Continue\r\nbad line\r\n\r\n" + ok("", "ok"), 0, "",
       "malformed MIME header line"},
      // 101 ends HTTP on the connection: it is the answer, with no body.
      {"101 Switching Protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n\x01\x02", 101, "", ""},
      {"nothing at all", "", 0, "", "EOF"},
      // A field's name is a token, right before its colon.
      {"every token character", ok("!#$%&'*+-.^_`|~09azAZ: x\r\n", "hi"), 200, "hi", ""},
      {"a NUL in a name", ok(std::string("X-A\0b: 1\r\n", 10), "hi"), 0, "", "malformed MIME header line"},
      {"a space before the colon", ok("Content-Length : 2\r\n", "hi"), 0, "", "malformed MIME header line"},
      {"a space inside a name", ok("X A: 1\r\n", "hi"), 0, "", "malformed MIME header line"},
      {"a tab before a name", ok("\tX: 1\r\n", "hi"), 0, "", "malformed MIME header line"},
      {"an empty name", ok(": 1\r\n", "hi"), 0, "", "malformed MIME header line"},
      {"a separator in a name", ok("X(a): 1\r\n", "hi"), 0, "", "malformed MIME header line"},
      {"a slash in a name", ok("X/a: 1\r\n", "hi"), 0, "", "malformed MIME header line"},
      {"a byte above 0x7E in a name", ok("X\xc3\xa9: 1\r\n", "hi"), 0, "", "malformed MIME header line"},
      {"a control byte in a name", ok("X\x1b: 1\r\n", "hi"), 0, "", "malformed MIME header line"},
      {"a line without a colon", ok("just words\r\n", "hi"), 0, "", "malformed MIME header line"},
  };
  for (const auto& c : cases) {
    // All at once and a byte at a time: the reads' splits change nothing.
    for (size_t step : {size_t{1} << 20, size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + (step == 1 ? ", a byte at a time" : ", at once"));
      Read r = readAll(c.stream, step);
      EXPECT_EQ(r.err, c.err);
      if (c.err.empty()) {
        EXPECT_EQ(r.resp.status, c.status);
        EXPECT_EQ(r.resp.body, c.body);
      }
    }
  }
}

TEST(ReadResponse, TheFinalAnswerKeepsOnlyItsOwnHead) {
  Read r = readAll("HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"
                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Final: yes\r\n\r\nok",
                   1 << 20);
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.resp.statusText, "200 OK");
  EXPECT_EQ(r.resp.Header("Link"), "");
  EXPECT_EQ(r.resp.Header("X-Final"), "yes");
}

}  // namespace
}  // namespace brinwex::web
