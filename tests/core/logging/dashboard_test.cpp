// The dashboard logger as a whole: records in, JSON lines out of the sink
// and the ring, with levels from a fake environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <ratio>
#include <string>
#include <type_traits>
#include <vector>

#include "core/logging/dashboard.hpp"

namespace brinwex::logging {
namespace {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string, std::less<>>;

base::Env lookup(Env env) { return base::Env::Of(std::move(env)); }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// The clock's tick: a nanosecond with libstdc++, a microsecond with libc++
// (as on a Mac). A time keeps only the digits of a fraction that it has.
constexpr bool kNanosecondClock = std::is_same_v<std::chrono::system_clock::period, std::nano>;
static_assert(kNanosecondClock || std::is_same_v<std::chrono::system_clock::period, std::micro>);

// 2026-03-04T05:06:07.120000000Z
const auto kT = std::chrono::system_clock::time_point(std::chrono::seconds(1772600767)) + 120ms;

Record rec(Level level, std::string msg, std::vector<Attr> attrs, std::string trace = {}) {
  Record r;
  r.time = kT;
  r.level = level;
  r.message = std::move(msg);
  r.attrs = std::move(attrs);
  r.trace_id = std::move(trace);
  return r;
}

struct Fixture {
  base::File sink = base::File::Buffer();
  DashboardLogger d;
  explicit Fixture(Env env = {}, int cap = 16) : d(NewWithEnv(sink, cap, std::nullopt, lookup(std::move(env)))) {}
  // Sends a record the way Logger does: only when the chain takes its level.
  void send(const Logger& l, const Record& r) {
    if (l.Enabled(r.level)) l.handler()->Handle(r);
  }
  std::vector<std::string> written() const { return lines(sink.Contents()); }
};

TEST(DashboardLogger, WritesRecordsAsJSONLines) {
  struct Case {
    const char* name;
    Record in;
    const char* want;  // "" when the record is dropped
  };
  const std::string head = R"({"ts":"2026-03-04T05:06:07.12Z","level":)";
  std::vector<Case> cases = {
      {"plain", rec(Level::Info, "tui.start", {}), R"("INFO","message":"tui.start"})"},
      {"attribute order kept", rec(Level::Warn, "tui.ipc_event_drop", {{"z", 1}, {"a", "x"}, {"m", true}}),
       R"("WARN","message":"tui.ipc_event_drop","z":1,"a":"x","m":true})"},
      {"empty tool, source, session_id left out",
       rec(Level::Info, "e", {{"tool", ""}, {"source", ""}, {"session_id", ""}, {"k", ""}}),
       R"("INFO","message":"e","k":""})"},
      {"non-empty tool kept", rec(Level::Info, "e", {{"tool", "claude"}}), R"("INFO","message":"e","tool":"claude"})"},
      {"zero counts and cost left out",
       rec(Level::Info, "e", {{"latency_ms", 0}, {"tokens_used", 0}, {"cost_usd", 0.0}}), R"("INFO","message":"e"})"},
      {"non-zero counts and cost kept",
       rec(Level::Info, "e", {{"latency_ms", 12}, {"tokens_used", 3}, {"cost_usd", 0.25}}),
       R"("INFO","message":"e","latency_ms":12,"tokens_used":3,"cost_usd":0.25})"},
      {"zero of another kind is a value", rec(Level::Info, "e", {{"cost_usd", 0}, {"latency_ms", "0"}}),
       R"("INFO","message":"e","cost_usd":0,"latency_ms":"0"})"},
      {"groups nest", rec(Level::Error, "e", {{"g", Value::Group{{"a", 1}, {"b", Value::Group{{"c", "d"}}}}}}),
       R"("ERROR","message":"e","g":{"a":1,"b":{"c":"d"}}})"},
      {"members of groups are not rewritten", rec(Level::Info, "e", {{"g", Value::Group{{"tool", ""}}}}),
       R"("INFO","message":"e","g":{"tool":""}})"},
      {"time and msg attributes renamed",
       rec(Level::Info, "e", {{"time", std::chrono::system_clock::time_point(std::chrono::seconds(0))}, {"msg", "m"}}),
       R"("INFO","message":"e","ts":"1970-01-01T00:00:00Z","message":"m"})"},
      {"durations as nanoseconds, floats as JSON numbers",
       rec(Level::Info, "e", {{"d", std::chrono::nanoseconds(1500)}, {"f", 1e21}, {"g", 1e-7}, {"u", 7u}}),
       R"("INFO","message":"e","d":1500,"f":1e+21,"g":1e-7,"u":7})"},
      {"not-a-number and infinities as strings",
       rec(Level::Info, "e", {{"n", std::nan("")}, {"p", HUGE_VAL}, {"m", -HUGE_VAL}, {"z", -0.0}}),
       R"("INFO","message":"e","n":"NaN","p":"+Inf","m":"-Inf","z":-0})"},
      {"integer limits",
       rec(Level::Info, "e", {{"i", INT64_MIN}, {"u", UINT64_MAX}, {"d", std::chrono::nanoseconds(-2)}}),
       R"("INFO","message":"e","i":-9223372036854775808,"u":18446744073709551615,"d":-2})"},
      {"times in UTC, fraction without trailing zeros, before 1970 too",
       rec(Level::Info, "e",
           {{"a", std::chrono::system_clock::time_point(std::chrono::milliseconds(1500))},
            {"b", std::chrono::system_clock::time_point(std::chrono::system_clock::duration(-1))}}),
       kNanosecondClock ? R"("INFO","message":"e","a":"1970-01-01T00:00:01.5Z","b":"1969-12-31T23:59:59.999999999Z"})"
                        : R"("INFO","message":"e","a":"1970-01-01T00:00:01.5Z","b":"1969-12-31T23:59:59.999999Z"})"},
      {"escapes", rec(Level::Info, "a\"b\\c\n\t\x01<>&", {{"k\"", "\xff"}}),
       R"("INFO","message":"a\"b\\c\n\t\u0001<>&","k\"":"\ufffd"})"},
      {"trace id added", rec(Level::Info, "e", {{"k", 1}}, "tr-1"), R"("INFO","message":"e","k":1,"trace_id":"tr-1"})"},
      {"trace id of the record's own kept", rec(Level::Info, "e", {{"trace_id", "mine"}}, "tr-1"),
       R"("INFO","message":"e","trace_id":"mine"})"},
      {"debug dropped at the default level", rec(Level::Debug, "e", {}), ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.send(f.d.logger, c.in);
    std::string want = c.want[0] ? head + c.want : "";
    auto got = f.written();
    if (want.empty()) {
      EXPECT_TRUE(got.empty()) << c.name;
    } else {
      EXPECT_THAT(got, testing::ElementsAre(want)) << c.name;
    }
  }
}

TEST(DashboardLogger, FractionlessTimeHasNoDot) {
  Fixture f;
  Record r = rec(Level::Info, "e", {});
  r.time = std::chrono::system_clock::time_point(std::chrono::seconds(1772600767));
  f.send(f.d.logger, r);
  EXPECT_THAT(f.written(), testing::ElementsAre(R"({"ts":"2026-03-04T05:06:07Z","level":"INFO","message":"e"})"));
}

TEST(DashboardLogger, BoundAttributesComeFirstAndAreRedacted) {
  Fixture f;
  Logger l = f.d.logger.With({{"subsystem", "ipc.client"}, {"token", "Bearer abc.def"}, {"Password", "p"}});
  l = l.With({{"tool", ""}, {"body", "x"}});
  f.send(l, rec(Level::Info, "ipc.client_orphan_response", {{"id", 7}}));
  EXPECT_THAT(f.written(),
              testing::ElementsAre(R"({"ts":"2026-03-04T05:06:07.12Z","level":"INFO","message":)"
                                   R"("ipc.client_orphan_response","subsystem":"ipc.client","token":"***",)"
                                   R"("Password":"***","id":7})"));
}

TEST(DashboardLogger, RedactsAttributesByKey) {
  Fixture f;
  f.send(f.d.logger, rec(Level::Info, "e",
                         {{"Authorization", "Basic abc"},
                          {"BODY", "hello"},
                          {"api_key", Value::Group{{"a", 1}}},
                          {"g", Value::Group{{"prompt", "secret words"}, {"keep", "ok"}}},
                          {"only_bodies", Value::Group{{"messages", "m"}}},
                          {"n", 42}}));
  EXPECT_THAT(f.written(), testing::ElementsAre(R"({"ts":"2026-03-04T05:06:07.12Z","level":"INFO","message":"e",)"
                                                R"("Authorization":"***","api_key":"***","g":{"keep":"ok"},"n":42})"));
}

struct GateCase {
  const char* name;
  Env env;
  Level level;
  std::vector<Attr> attrs;
  bool written;
};

TEST(DashboardLogger, LevelGates) {
  std::vector<GateCase> cases = {
      {"debug dropped by default", {}, Level::Debug, {}, false},
      {"info written by default", {}, Level::Info, {}, true},
      {"trace 1 enables debug", {{"BRINWEX_TRACE", "1"}}, Level::Debug, {}, true},
      {"trace true does not", {{"BRINWEX_TRACE", "true"}}, Level::Debug, {}, false},
      {"ipc debug: ipc record", {{"BRINWEX_LOG_LEVEL_IPC", "debug"}}, Level::Debug, {{"subsystem", "ipc"}}, true},
      {"ipc debug: ipc.client record",
       {{"BRINWEX_LOG_LEVEL_IPC", "debug"}},
       Level::Debug,
       {{"subsystem", "ipc.client"}},
       false},
      {"ipc debug: no subsystem", {{"BRINWEX_LOG_LEVEL_IPC", "debug"}}, Level::Debug, {}, false},
      {"ipc debug: info of another", {{"BRINWEX_LOG_LEVEL_IPC", "debug"}}, Level::Info, {{"subsystem", "proxy"}}, true},
      {"subsystem must be a string", {{"BRINWEX_LOG_LEVEL_IPC", "debug"}}, Level::Debug, {{"subsystem", 1}}, false},
      {"first subsystem attribute counts",
       {{"BRINWEX_LOG_LEVEL_IPC", "debug"}},
       Level::Debug,
       {{"subsystem", "ipc"}, {"subsystem", "proxy"}},
       true},
      {"warning in mixed case with blanks",
       {{"BRINWEX_LOG_LEVEL_AUTH", "  WaRnInG "}},
       Level::Warn,
       {{"subsystem", "auth"}},
       true},
      {"auth at warn: info of auth",
       {{"BRINWEX_LOG_LEVEL_AUTH", "warning"}, {"BRINWEX_LOG_LEVEL_IPC", "debug"}},
       Level::Debug,
       {{"subsystem", "auth"}},
       false},
      {"verbose sets nothing", {{"BRINWEX_LOG_LEVEL_AUTH", "verbose"}}, Level::Debug, {{"subsystem", "auth"}}, false},
      {"agentwatch variable",
       {{"BRINWEX_LOG_LEVEL_AGENTWATCH", "debug"}},
       Level::Debug,
       {{"subsystem", "agentwatch"}},
       true},
      {"names are exact", {{"BRINWEX_LOG_LEVEL_IPC", "debug"}}, Level::Debug, {{"subsystem", "IPC"}}, false},
      {"unknown subsystem variable ignored",
       {{"BRINWEX_LOG_LEVEL_TUI", "debug"}},
       Level::Debug,
       {{"subsystem", "tui"}},
       false},
  };
  for (const auto& c : cases) {
    Fixture f(c.env);
    f.send(f.d.logger, rec(c.level, "e", c.attrs));
    EXPECT_EQ(f.written().size(), c.written ? 1u : 0u) << c.name;
  }
}

TEST(DashboardLogger, BoundSubsystemGates) {
  Fixture f(Env{{"BRINWEX_LOG_LEVEL_IPC", "debug"}});
  Logger ipc = f.d.logger.With({{"subsystem", "ipc"}});
  Logger proxy = f.d.logger.With({{"subsystem", "proxy"}});
  EXPECT_TRUE(ipc.Enabled(Level::Debug));
  EXPECT_FALSE(proxy.Enabled(Level::Debug));
  ipc.Debug("a");
  proxy.Debug("b");
  proxy.Debug("c", {{"subsystem", "ipc"}});  // the record's own attribute wins, but the gate asks first
  ipc.Debug("d", {{"subsystem", "proxy"}});
  auto got = f.written();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_THAT(got[0], testing::HasSubstr(R"("message":"a","subsystem":"ipc")"));
}

TEST(DashboardLogger, RingCapacity) {
  struct Case {
    int given;
    Env env;
    int want;
  };
  std::vector<Case> cases = {
      {5, {{"BRINWEX_RING_CAP", "50"}}, 5},   {0, {{"BRINWEX_RING_CAP", "50"}}, 50},
      {0, {{"BRINWEX_RING_CAP", "-3"}}, 200}, {0, {{"BRINWEX_RING_CAP", "abc"}}, 200},
      {0, {{"BRINWEX_RING_CAP", "0"}}, 200},  {-1, {}, 200},
  };
  for (const auto& c : cases) {
    auto d = NewWithEnv(std::nullopt, c.given, std::nullopt, lookup(c.env));
    EXPECT_EQ(d.ring->Cap(), c.want) << c.given;
  }
}

TEST(DashboardLogger, RingHoldsTheSameLinesAsTheSink) {
  Fixture f(Env{}, 3);
  for (int i = 0; i < 5; i++) f.d.logger.Info("e", {{"i", i}});
  auto sink = f.written();
  ASSERT_EQ(sink.size(), 5u);
  EXPECT_THAT(f.d.ring->Snapshot(), testing::ElementsAre(sink[2], sink[3], sink[4]));
}

TEST(DashboardLogger, FailedSinkWriteSkipsTheRing) {
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto d = NewWithEnv(base::File::FromFd(fd), 4, std::nullopt, lookup({}));
  d.logger.Info("e");  // must not throw or fail the caller
  EXPECT_EQ(d.ring->Size(), 0);
  ::close(fd);
}

TEST(DashboardLogger, NoSinkStillFillsTheRing) {
  auto d = NewWithEnv(std::nullopt, 4, std::nullopt, lookup({}));
  d.logger.Info("e");
  EXPECT_EQ(d.ring->Size(), 1);
}

TEST(DashboardLogger, ExplicitLevelWinsOverTrace) {
  auto d = NewWithEnv(std::nullopt, 4, Level::Warn, lookup({{"BRINWEX_TRACE", "1"}}));
  d.logger.Debug("a");
  d.logger.Info("b");
  d.logger.Warn("c");
  EXPECT_EQ(d.ring->Size(), 1);
}

TEST(DashboardLogger, TimestampNeverTakenForAnAddress) {
  Fixture f;
  Record r = rec(Level::Info, "e", {});
  r.time = std::chrono::system_clock::time_point(std::chrono::seconds(1772600767)) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(123456789ns);
  f.send(f.d.logger, r);
  const char* ts =
      kNanosecondClock ? R"({"ts":"2026-03-04T05:06:07.123456789Z",)" : R"({"ts":"2026-03-04T05:06:07.123456Z",)";
  EXPECT_THAT(f.written(), testing::ElementsAre(testing::StartsWith(ts)));
}

}  // namespace
}  // namespace brinwex::logging
