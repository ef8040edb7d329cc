#include "core/types/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/types/types.hpp"

namespace brinwex::types {
namespace {

TEST(FormatFloat, MatchesGoEncodingJSON) {
  struct Case {
    double in;
    std::string_view want;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {2, "2"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {100, "100"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {12345.678, "12345.678"},
      {123456789, "123456789"},
      {1152921504606846976.0, "1152921504606847000"},  // 2^60: shortest digits, not the exact value
      {1e20, "100000000000000000000"},
      {9.999999999999999e20, "999999999999999900000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {-1.5e21, "-1.5e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.000001, "0.000001"},
      {0.0000012, "0.0000012"},
      {0.0000001, "1e-7"},
      {1.23e-7, "1.23e-7"},
      {-1.23e-7, "-1.23e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.in), c.want) << c.want;
}

TEST(AppendJSONString, EscapesLikeGo) {
  struct Case {
    std::string in;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"é ☃ 😀", "\"é ☃ 😀\""},
      {"\u2028 \u2029", R"("\u2028 \u2029")"},
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},                              // cut short
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJSONString(out, c.in);
    EXPECT_EQ(out, c.want) << c.want;
  }
}

TEST(AppendJSONString, LogStyleKeepsHTMLAndSpellsOutBackspaceAndFormFeed) {
  struct Case {
    std::string in;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},     {"a\"b\\c", R"("a\"b\\c")"}, {"\b\f\n\r\t", R"("\u0008\u000c\n\r\t")"},
      {"<a>&amp;</a>", R"("<a>&amp;</a>")"}, {"\u2028x", R"("\u2028x")"}, {"ok\xffé", "\"ok\\ufffdé\""},
  };
  for (const auto& c : cases) {
    std::string out = "prefix ";
    AppendJSONString(out, c.in, JSONStringStyle::Log);
    EXPECT_EQ(out, "prefix " + std::string(c.want)) << c.want;
  }
}

TEST(Indent, LaysCompactJSONOutLikeMarshalIndent) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {R"({"a":1,"b":[1,2],"c":{},"d":[],"e":"x,y:{}"})",
       "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {},\n  \"d\": [],\n  \"e\": \"x,y:{}\"\n}"},
      {R"({"k":"a\"b,[","n":null})", "{\n  \"k\": \"a\\\"b,[\",\n  \"n\": null\n}"},
      {R"("plain")", R"("plain")"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Indent(c.in, "  "), c.want) << c.in;
}

struct Lists {
  std::vector<std::string> plain;
  std::vector<std::string> always;
};

}  // namespace

template <>
struct JSONRecord<Lists> {
  static constexpr std::string_view kName = "Lists";
  static constexpr auto Members() {
    return std::tuple{Field("plain", &Lists::plain), ListField("always", &Lists::always)};
  }
};

namespace {

TEST(Encode, ListFieldIsAnEmptyListWhereAPlainListIsNull) {
  EXPECT_EQ(Encode(Lists{}), R"({"plain":null,"always":[]})");
  EXPECT_EQ(Encode(Lists{{"a"}, {"b", "c"}}), R"({"plain":["a"],"always":["b","c"]})");
  auto back = Decode<Lists>(R"({"plain":null,"always":[]})");
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->always.empty());
}

TEST(DecodeString, UnescapesAndRepairsLikeGo) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u2603")", "é☃"},
      {R"("\u00E9")", "é"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\ud83d")", "\uFFFD"},  // lone high half
      {R"("\ud83dx")", "\uFFFDx"},
      {R"("\ude00\ud83d")", "\uFFFD\uFFFD"},  // halves in the wrong order
      {R"("\ud83d\u0041")", "\uFFFDA"},
      {"\"a\xff"
       "b\"",
       "a\uFFFDb"},  // invalid UTF-8 byte
      {"\"é😀\"", "é😀"},
      {R"("\u0000")", std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    auto got = Decode<std::string>(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(DecodeSyntax, ReportsOnlyThePosition) {
  struct Case {
    std::string in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "json: unexpected end of input"},
      {"   ", "json: unexpected end of input"},
      {"{", "json: unexpected end of input"},
      {R"({"ok":true)", "json: unexpected end of input"},
      {R"({"ok")", "json: unexpected end of input"},
      {R"("abc)", "json: unexpected end of input"},
      {"nul", "json: unexpected end of input"},
      {"-", "json: unexpected end of input"},
      {"1.", "json: unexpected end of input"},
      {"1e+", "json: unexpected end of input"},
      {R"({"ok" true})", "json: syntax error at byte 7"},
      {R"({"ok":true,})", "json: syntax error at byte 12"},
      {"[1,]", "json: syntax error at byte 4"},
      {"[1 2]", "json: syntax error at byte 4"},
      {"{'ok':true}", "json: syntax error at byte 2"},
      {"{ok:true}", "json: syntax error at byte 2"},
      {"nulx", "json: syntax error at byte 4"},
      {"True", "json: syntax error at byte 1"},
      {"01", "json: syntax error at byte 2"},
      {"-a", "json: syntax error at byte 2"},
      {"1.e5", "json: syntax error at byte 3"},
      {"+1", "json: syntax error at byte 1"},
      {".5", "json: syntax error at byte 1"},
      {"NaN", "json: syntax error at byte 1"},
      {"\"a\x01\"", "json: syntax error at byte 3"},
      {"\"a\nb\"", "json: syntax error at byte 3"},
      {R"("\x")", "json: syntax error at byte 3"},
      {R"("\u12g4")", "json: syntax error at byte 6"},
      {"{} {}", "json: syntax error at byte 4"},
      {"1 2", "json: syntax error at byte 3"},
      {"{}\n,", "json: syntax error at byte 4"},
      {"/* c */ {}", "json: syntax error at byte 1"},
  };
  for (const auto& c : cases) {
    auto got = Decode<PingResult>(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.error().Text(), c.want) << c.in;
    EXPECT_TRUE(errors::Is(got.error(), ErrJSONSyntax)) << c.in;
  }
}

TEST(DecodeSyntax, NeverQuotesTheInput) {
  const std::string secret = "sk-live-0123456789abcdef";
  const std::string frames[] = {
      R"({"id":1,"params":{"token":")" + secret + R"(" x}})",
      R"({"id":1,"params":{"token":")" + secret,
      R"({"id":1,"result":{"ok":")" + secret + R"("}})",
      R"({"ok":")" + secret + R"("})",
      R"({"as_of":")" + secret + R"("})",
  };
  for (const auto& f : frames) {
    auto env = Decode<IPCEnvelope>(f);
    auto ping = Decode<PingResult>(f);
    auto stats = Decode<GetStatsResult>(f);
    for (const errors::Error& err : {env.error(), ping.error(), stats.error()}) {
      if (!err) continue;
      EXPECT_EQ(err.Text().find("sk-live"), std::string::npos) << err.Text();
      EXPECT_EQ(err.Text().find("token"), std::string::npos) << err.Text();
    }
  }
  EXPECT_FALSE(Decode<PingResult>(frames[3]).ok());
  EXPECT_FALSE(Decode<GetStatsResult>(frames[4]).ok());
}

TEST(DecodeSyntax, RefusesDeepNesting) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(Decode<RawMessage>(nested(512)).ok());
  auto deep = Decode<RawMessage>(nested(513));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().Text(), "json: syntax error at byte 513");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(Decode<IPCEnvelope>(R"({"params":)" + nested(100000) + "}").ok());
}

TEST(DecodeTypes, WrongTypesAreErrorsNamingTheMember) {
  struct Case {
    std::string_view name;
    errors::Error err;
    std::string_view want;
  };
  const Case cases[] = {
      {"array for record", Decode<PingResult>("[]").error(),
       "json: cannot unmarshal array into value of type PingResult"},
      {"string for record", Decode<PingResult>(R"("ok")").error(),
       "json: cannot unmarshal string into value of type PingResult"},
      {"string for bool", Decode<PingResult>(R"({"ok":"yes"})").error(),
       "json: cannot unmarshal string into field PingResult.ok of type bool"},
      {"number for bool", Decode<PingResult>(R"({"ok":1})").error(),
       "json: cannot unmarshal number into field PingResult.ok of type bool"},
      {"fraction for int", Decode<PingResult>(R"({"daemon_uptime_seconds":1.5})").error(),
       "json: cannot unmarshal number into field PingResult.daemon_uptime_seconds of type int64"},
      {"exponent for int", Decode<PingResult>(R"({"daemon_uptime_seconds":1e3})").error(),
       "json: cannot unmarshal number into field PingResult.daemon_uptime_seconds of type int64"},
      {"int64 overflow", Decode<PingResult>(R"({"daemon_uptime_seconds":9223372036854775808})").error(),
       "json: cannot unmarshal number into field PingResult.daemon_uptime_seconds of type int64"},
      {"negative id", Decode<IPCEnvelope>(R"({"id":-1})").error(),
       "json: cannot unmarshal number into field IPCEnvelope.id of type uint64"},
      {"negative zero id", Decode<IPCEnvelope>(R"({"id":-0})").error(),
       "json: cannot unmarshal number into field IPCEnvelope.id of type uint64"},
      {"number for string", Decode<Agent>(R"({"id":7})").error(),
       "json: cannot unmarshal number into field Agent.id of type string"},
      {"object for list", Decode<AgentsUpdatedEvent>(R"({"known":{}})").error(),
       "json: cannot unmarshal object into field AgentsUpdatedEvent.known of type list"},
      {"nested member", Decode<GetStatsResult>(R"({"snap":{"agents":[{"calls":"3"}]}})").error(),
       "json: cannot unmarshal string into field GetStatsResult.snap.agents.calls of type int64"},
      {"record member", Decode<GetStatsResult>(R"({"snap":[]})").error(),
       "json: cannot unmarshal array into field GetStatsResult.snap of type StatsSnapshot"},
      {"bad timestamp", Decode<GetStatsResult>(R"({"as_of":"yesterday"})").error(),
       "json: invalid timestamp in field GetStatsResult.as_of"},
      {"number for timestamp", Decode<GetStatsResult>(R"({"as_of":0})").error(),
       "json: cannot unmarshal number into field GetStatsResult.as_of of type timestamp"},
      {"toggle value", Decode<HandshakeResult>(R"({"toggles":{"codex":{"compressor":"on"}}})").error(),
       "json: cannot unmarshal string into field HandshakeResult.toggles of type bool"},
      {"toggle row", Decode<ConfigChangedEvent>(R"({"toggles":{"codex":true}})").error(),
       "json: cannot unmarshal bool into field ConfigChangedEvent.toggles of type map"},
      {"float overflow", Decode<HeroLive>(R"({"multiplier":1e400})").error(),
       "json: cannot unmarshal number into field HeroLive.multiplier of type float64"},
      {"error envelope", Decode<IPCEnvelope>(R"({"error":"ErrAuthMissing"})").error(),
       "json: cannot unmarshal string into field IPCEnvelope.error of type ErrorEnvelope"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.err) << c.name;
    EXPECT_EQ(c.err.Text(), c.want) << c.name;
    EXPECT_TRUE(errors::Is(c.err, ErrJSONType)) << c.name;
  }
}

TEST(DecodeTypes, NumbersAtTheEdges) {
  auto ping = Decode<PingResult>(R"({"daemon_uptime_seconds":-9223372036854775808})");
  ASSERT_TRUE(ping.ok()) << ping.error().Text();
  EXPECT_EQ(ping->DaemonUptimeSeconds, std::numeric_limits<std::int64_t>::min());
  auto env = Decode<IPCEnvelope>(R"({"id":18446744073709551615})");
  ASSERT_TRUE(env.ok()) << env.error().Text();
  EXPECT_EQ(env->ID, std::numeric_limits<std::uint64_t>::max());

  struct Case {
    std::string_view json;
    double want;
  };
  const Case floats[] = {
      {"2", 2},      {"-0.5", -0.5}, {"1E2", 100},
      {"1e-400", 0}, {"0.1", 0.1},   {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& c : floats) {
    auto live = Decode<HeroLive>(R"({"multiplier":)" + std::string(c.json) + "}");
    ASSERT_TRUE(live.ok()) << c.json << ": " << live.error().Text();
    ASSERT_TRUE(live->Multiplier.has_value()) << c.json;
    EXPECT_EQ(*live->Multiplier, c.want) << c.json;
  }
}

TEST(RawMessage, ValidatesAndCompactsLikeGo) {
  auto raw = RawMessage::FromJSON(" {\n \"a\" : [1, 2.50] ,\t\"b\":\"<x> & \xe2\x80\xa8 \\\" y\" } ");
  ASSERT_TRUE(raw.ok()) << raw.error().Text();
  EXPECT_EQ(raw->Text(), R"({"a":[1,2.50],"b":"\u003cx\u003e \u0026 \u2028 \" y"})");

  auto bad = RawMessage::FromJSON(R"({"a":1,})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "json: syntax error at byte 8");
  EXPECT_FALSE(RawMessage::FromJSON("").ok());

  EXPECT_TRUE(RawMessage().empty());
  EXPECT_EQ(RawMessage::Of(ShutdownParams{.Reason = "brinwex daemon stop"}).Text(),
            R"({"reason":"brinwex daemon stop"})");
}

TEST(DecodeTopLevel, NullGivesZeroValue) {
  auto ping = Decode<PingResult>(" null ");
  ASSERT_TRUE(ping.ok());
  EXPECT_EQ(*ping, PingResult{});
  auto empty = Decode<PingResult>(RawMessage());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Text(), "json: unexpected end of input");
}

TEST(DecodeInto, OverwritesOnlyMembersPresent) {
  PingResult ping{.OK = true, .DaemonUptimeSeconds = 5};
  EXPECT_FALSE(DecodeInto(R"({"daemon_uptime_seconds":6,"other":1})", ping));
  EXPECT_EQ(ping, (PingResult{.OK = true, .DaemonUptimeSeconds = 6}));
  EXPECT_FALSE(DecodeInto("null", ping));
  EXPECT_EQ(ping, (PingResult{.OK = true, .DaemonUptimeSeconds = 6}));
  const errors::Error err = DecodeInto("{", ping);
  EXPECT_TRUE(errors::Is(err, ErrJSONSyntax));
}

}  // namespace
}  // namespace brinwex::types
