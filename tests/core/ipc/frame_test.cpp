#include "core/ipc/frame.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace brinwex::ipc {
namespace {

// A connection over scripted input chunks; what is written is kept.
class MemConn : public Conn {
 public:
  explicit MemConn(std::deque<std::string> chunks = {}) : chunks_(std::move(chunks)) {}
  errors::Result<size_t> Read(char* buf, size_t n) override {
    while (!chunks_.empty() && chunks_.front().empty()) chunks_.pop_front();
    if (chunks_.empty()) return ErrEOF;
    std::string& c = chunks_.front();
    size_t k = std::min(n, c.size());
    c.copy(buf, k);
    c.erase(0, k);
    return k;
  }
  errors::Error Write(const char* buf, size_t n) override {
    out.append(buf, n);
    return {};
  }
  errors::Error Close() override { return {}; }
  std::string out;

 private:
  std::deque<std::string> chunks_;
};

// An event frame whose JSON text is exactly n bytes long.
std::string eventOfSize(size_t n) {
  const std::string head = R"({"event":"E","params":")";
  const std::string tail = R"("})";
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

types::RawMessage raw(const std::string& json) { return types::RawMessage::FromJSON(json).value(); }

// An envelope whose JSON encoding is exactly n bytes long.
Envelope requestOfSize(size_t n) {
  Envelope env;
  env.ID = 1;
  env.Method = "m";
  const size_t fixed = std::string(R"({"id":1,"method":"m","params":""})").size();
  env.Params = raw("\"" + std::string(n - fixed, 'p') + "\"");
  return env;
}

TEST(FrameEncoder, WritesRequestAsOneLineWithOnlyItsMembers) {
  MemConn c;
  Encoder enc(c);
  Envelope env;
  env.ID = 7;
  env.Method = "ping";
  env.Params = raw("{}");
  ASSERT_FALSE(enc.Encode(env));
  EXPECT_EQ(c.out, "{\"id\":7,\"method\":\"ping\",\"params\":{}}\n");
}

TEST(FrameEncoder, WritesEveryMemberInWireOrder) {
  MemConn c;
  Encoder enc(c);
  Envelope env;
  env.ID = 3;
  env.Method = "m";
  env.Event = "E";
  env.Params = raw("[1, 2]");
  env.Result = raw("{\n\"a\": 1}");  // raw JSON travels compacted
  env.Error = errors::ErrorEnvelope{"ErrInvalidArgument", "bad \"org\"", false};
  env.TraceID = "t";
  ASSERT_FALSE(enc.Encode(env));
  EXPECT_EQ(c.out,
            "{\"id\":3,\"method\":\"m\",\"event\":\"E\",\"params\":[1,2],\"result\":{\"a\":1},"
            "\"error\":{\"code\":\"ErrInvalidArgument\",\"message\":\"bad \\\"org\\\"\",\"retryable\":false},"
            "\"trace_id\":\"t\"}\n");
}

TEST(FrameEncoder, CeilingIsOneMiBIncludingTheLineFeed) {
  {
    MemConn c;
    Encoder enc(c);
    ASSERT_FALSE(enc.Encode(requestOfSize(kMaxFrameBytes - 1)));
    EXPECT_EQ(c.out.size(), kMaxFrameBytes);
    EXPECT_EQ(c.out.back(), '\n');
  }
  {
    MemConn c;
    Encoder enc(c);
    auto err = enc.Encode(requestOfSize(kMaxFrameBytes));
    EXPECT_TRUE(errors::Is(err, errFrameTooLarge));
    EXPECT_EQ(err.Text(), "ipc: frame exceeds 1 MiB ceiling");
    EXPECT_EQ(c.out, "");
  }
}

TEST(FrameDecoder, AcceptsUpToOneMiBOfContent) {
  struct Case {
    std::string name;
    std::string line;
    bool ok;
  };
  const std::string exact = eventOfSize(kMaxFrameBytes);
  const std::string over = eventOfSize(kMaxFrameBytes + 1);
  const Case cases[] = {
      {"exact", exact + "\n", true},
      {"exact with CRLF", exact + "\r\n", true},
      {"one byte over", over + "\n", false},
      {"one byte over with CRLF", over + "\r\n", false},
  };
  for (const auto& tc : cases) {
    // Whole, and in small pieces, then a normal frame after it.
    for (size_t piece : {tc.line.size(), size_t{1000}}) {
      std::deque<std::string> chunks;
      for (size_t i = 0; i < tc.line.size(); i += piece) chunks.push_back(tc.line.substr(i, piece));
      chunks.push_back("{\"id\":9}\n");
      MemConn c(chunks);
      Decoder dec(c);
      Envelope env;
      auto err = dec.Decode(env);
      if (tc.ok) {
        EXPECT_FALSE(err) << tc.name << ": " << err.Text();
        EXPECT_EQ(env.Event, "E") << tc.name;
        EXPECT_EQ(env.Params.Text().size(), kMaxFrameBytes - std::string(R"({"event":"E","params":})").size())
            << tc.name;
      } else {
        EXPECT_TRUE(errors::Is(err, errFrameTooLarge)) << tc.name << ": " << err.Text();
      }
      // The oversized line was consumed through its line feed.
      Envelope next;
      ASSERT_FALSE(dec.Decode(next)) << tc.name;
      EXPECT_EQ(next.ID, 9u) << tc.name;
    }
  }
}

TEST(FrameDecoder, RunawayLineWithoutLineFeedStopsAtTheCeiling) {
  // 2 MiB without a line feed, then the stream ends: the reader gives up
  // once it holds more than the ceiling and never buffers the whole line.
  MemConn c({std::string(2 * kMaxFrameBytes, 'x')});
  Decoder dec(c);
  Envelope env;
  EXPECT_TRUE(errors::Is(dec.Decode(env), errFrameTooLarge));
}

TEST(FrameDecoder, LineEndingsAndEmptyLines) {
  struct Case {
    std::string name;
    std::string input;
  };
  const Case cases[] = {
      {"LF", "{\"id\":1}\n"},
      {"CRLF", "{\"id\":1}\r\n"},
      {"several CRs", "{\"id\":1}\r\r\r\n"},
      {"empty lines first", "\n\n{\"id\":1}\n"},
      {"lines of only CRs first", "\r\n\r\r\n{\"id\":1}\n"},
  };
  for (const auto& tc : cases) {
    for (size_t piece : {tc.input.size(), size_t{1}}) {
      std::deque<std::string> chunks;
      for (size_t i = 0; i < tc.input.size(); i += piece) chunks.push_back(tc.input.substr(i, piece));
      MemConn c(chunks);
      Decoder dec(c);
      Envelope env;
      ASSERT_FALSE(dec.Decode(env)) << tc.name;
      EXPECT_EQ(env.ID, 1u) << tc.name;
      EXPECT_TRUE(errors::Is(dec.Decode(env), ErrEOF)) << tc.name;
    }
  }
}

TEST(FrameDecoder, UnfinishedLineAtEndOfStreamIsDropped) {
  MemConn c({"{\"id\":1}\n{\"id\":2"});
  Decoder dec(c);
  Envelope env;
  ASSERT_FALSE(dec.Decode(env));
  EXPECT_TRUE(errors::Is(dec.Decode(env), ErrEOF));
}

TEST(FrameDecoder, InvalidFramesFailToDecode) {
  const std::string bad[] = {"not json", "{\"id\":-1}",          "{\"id\":1.5}", "{\"method\":3}",
                             "[1]",      "{\"error\":\"boom\"}", "{\"id\":1"};
  for (const auto& line : bad) {
    MemConn c({line + "\n"});
    Decoder dec(c);
    Envelope env;
    auto err = dec.Decode(env);
    EXPECT_EQ(err.Text().rfind("ipc: unmarshal frame: ", 0), 0u) << line << " -> " << err.Text();
  }
}

TEST(FrameDecoder, KeepsRawMembersAndIgnoresUnknownOnes) {
  MemConn c({R"({"id":18446744073709551615,"result":{"ok":true,"n":[1,2]},"error":null,"extra":{"x":1},)"
             R"("trace_id":"abc"})"
             "\n"
             R"({"id":2,"result":{},"error":{"code":"ErrRateLimited","message":"slow down","retryable":false}})"
             "\n"});
  Decoder dec(c);
  Envelope a;
  ASSERT_FALSE(dec.Decode(a));
  EXPECT_EQ(a.ID, 18446744073709551615ull);
  EXPECT_EQ(a.Result.Text(), R"({"ok":true,"n":[1,2]})");  // exactly as it arrived
  EXPECT_FALSE(a.Error);
  EXPECT_EQ(a.TraceID, "abc");
  Envelope b;
  ASSERT_FALSE(dec.Decode(b));
  ASSERT_TRUE(b.Error);
  // The service's retryable flag is kept as sent.
  EXPECT_EQ(*b.Error, (errors::ErrorEnvelope{"ErrRateLimited", "slow down", false}));
}

}  // namespace
}  // namespace brinwex::ipc
