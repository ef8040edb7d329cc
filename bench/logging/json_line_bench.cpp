// The dashboard logger's line writer (FormatJSONLine: one buffer, keys and
// values appended in place by the encoder's codecs, bound attributes
// pre-rendered) beside the same line written as a value of the one encoder
// (types::json): the record turned into data the encoder takes (an ordered
// object of members, each value encoded by its codec, bound attributes kept
// as members) and then encoded with types::Encode. scripts/bench prints the
// second as a ratio of the first. The encoder's
// strings use its own escaping, which differs from the log style only on
// "<", ">", "&", \b and \f; the lines measured hold none of them, and each
// benchmark first checks that both writers give the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/logging/json_line.hpp"
#include "core/logging/logger.hpp"
#include "core/types/json.hpp"
#include "core/types/time.hpp"

namespace {

using namespace brinwex;

// One member of a JSON object as the encoder would hold it.
struct Member {
  std::string name;
  types::RawMessage value;
};
// An object whose members keep their order (the log line's "ts", "level",
// "message" first, then the attributes as given).
struct Object {
  std::vector<Member> members;
};

}  // namespace

template <>
struct brinwex::types::json::Codec<Object> {
  static std::string_view Name() { return "object"; }
  static void Write(std::string& out, const Object& o) {
    out += '{';
    for (size_t i = 0; i < o.members.size(); ++i) {
      if (i > 0) out += ',';
      AppendJSONString(out, o.members[i].name);
      out += ':';
      Codec<RawMessage>::Write(out, o.members[i].value);
    }
    out += '}';
  }
};

namespace {

types::RawMessage encodeValue(const logging::Value& v);

bool hasMembers(const logging::Value& v) {
  for (const auto& m : v.group()) {
    if (m.value.kind() != logging::Value::Kind::Group) {
      if (!(m.key.empty() && m.value.kind() == logging::Value::Kind::String && m.value.str().empty())) return true;
    } else if (hasMembers(m.value)) {
      return true;
    }
  }
  return false;
}

// The same rules as the line writer's: empty groups and empty unnamed
// strings left out, unnamed groups inline.
void addAttr(Object& o, const logging::Attr& a) {
  using K = logging::Value::Kind;
  if (a.value.kind() == K::Group) {
    if (!hasMembers(a.value)) return;
    if (a.key.empty()) {
      for (const auto& m : a.value.group()) addAttr(o, m);
      return;
    }
  } else if (a.key.empty() && a.value.kind() == K::String && a.value.str().empty()) {
    return;
  }
  o.members.push_back({a.key, encodeValue(a.value)});
}

types::RawMessage encodeValue(const logging::Value& v) {
  using K = logging::Value::Kind;
  switch (v.kind()) {
    case K::String: return types::RawMessage::Of(v.str());
    case K::Int: return types::RawMessage::Of(v.i64());
    case K::Uint: return types::RawMessage::Of(v.u64());
    case K::Float: return types::RawMessage::Of(v.f64());
    case K::Bool: return types::RawMessage::Of(v.boolean());
    case K::Duration: return types::RawMessage::Of(static_cast<std::int64_t>(v.duration().count()));
    case K::Time: return types::RawMessage::Of(types::Time::FromSystemClock(v.time()));
    case K::Group: {
      Object o;
      for (const auto& m : v.group()) addAttr(o, m);
      return types::RawMessage::Of(o);
    }
  }
  return {};
}

// The line writer's top-level rules (renames and members left out when zero).
void addTopLevel(Object& o, const logging::Attr& a) {
  using K = logging::Value::Kind;
  const auto& v = a.value;
  const std::string& k = a.key;
  if (v.kind() != K::Group) {
    if (k == "time") {
      addAttr(o, {"ts", v.kind() == K::Time ? logging::Value(logging::FormatTimestamp(v.time())) : v});
      return;
    }
    if (k == "msg") {
      addAttr(o, {"message", v});
      return;
    }
    if ((k == "tool" || k == "source" || k == "session_id") && v.kind() == K::String && v.str().empty()) return;
    if ((k == "latency_ms" || k == "tokens_used") &&
        ((v.kind() == K::Int && v.i64() == 0) || (v.kind() == K::Uint && v.u64() == 0)))
      return;
    if (k == "cost_usd" && v.kind() == K::Float && v.f64() == 0) return;
  }
  addAttr(o, a);
}

std::string encoderLine(const logging::Record& r, const Object& bound) {
  Object line;
  line.members.reserve(3 + bound.members.size() + r.attrs.size());
  line.members.push_back({"ts", types::RawMessage::Of(types::Time::FromSystemClock(r.time))});
  line.members.push_back({"level", types::RawMessage::Of(std::string(logging::LevelName(r.level)))});
  line.members.push_back({"message", types::RawMessage::Of(r.message)});
  line.members.insert(line.members.end(), bound.members.begin(), bound.members.end());
  for (const auto& a : r.attrs) addTopLevel(line, a);
  std::string out = types::Encode(line);
  out += '\n';
  return out;
}

struct Line {
  logging::Record record;
  std::vector<logging::Attr> bound;
};

// A typical dashboard line: an event, a bound subsystem and a handful of
// attributes, one of them left out.
Line typicalLine() {
  Line l;
  l.record.time = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1772600767123456789LL));
  l.record.level = logging::Level::Warn;
  l.record.message = "tui.hero_metrics_failed";
  l.record.attrs = {{"err", "ErrDaemonUnreachable: daemon unreachable"},
                    {"window", "today"},
                    {"latency_ms", 12},
                    {"tool", ""},
                    {"retry", true}};
  l.bound = {{"subsystem", "tui"}};
  return l;
}

// A longer one: more attributes, a float, a duration and a group.
Line wideLine() {
  Line l = typicalLine();
  l.record.level = logging::Level::Info;
  l.record.message = "tui.toggle";
  l.record.attrs = {{"agent", "claude-code"},
                    {"engine", "compressor"},
                    {"on", true},
                    {"tokens_used", 1532},
                    {"cost_usd", 0.0125},
                    {"took", std::chrono::nanoseconds(2'500'000)},
                    {"session_id", "sess-4f2a9c"},
                    {"req", logging::Value::Group{{"method", "toggleEngine"}, {"id", 7}}}};
  return l;
}

std::string renderBound(const std::vector<logging::Attr>& attrs) {
  std::string out;
  for (const auto& a : attrs) logging::AppendTopLevelAttr(out, a);
  return out;
}

Object encodeBound(const std::vector<logging::Attr>& attrs) {
  Object o;
  for (const auto& a : attrs) addTopLevel(o, a);
  return o;
}

bool sameLine(benchmark::State& state, const Line& l) {
  std::string fast = logging::FormatJSONLine(l.record, renderBound(l.bound));
  std::string enc = encoderLine(l.record, encodeBound(l.bound));
  if (fast == enc) return true;
  state.SkipWithError(("the two writers differ:\n" + fast + enc).c_str());
  return false;
}

void fastPath(benchmark::State& state, const Line& l) {
  if (!sameLine(state, l)) return;
  const std::string bound = renderBound(l.bound);
  for (auto _ : state) benchmark::DoNotOptimize(logging::FormatJSONLine(l.record, bound));
  state.SetItemsProcessed(state.iterations());
}

void oneEncoder(benchmark::State& state, const Line& l) {
  if (!sameLine(state, l)) return;
  const Object bound = encodeBound(l.bound);
  for (auto _ : state) benchmark::DoNotOptimize(encoderLine(l.record, bound));
  state.SetItemsProcessed(state.iterations());
}

void BM_LineTypicalFastPath(benchmark::State& s) { fastPath(s, typicalLine()); }
void BM_LineTypicalOneEncoder(benchmark::State& s) { oneEncoder(s, typicalLine()); }
void BM_LineWideFastPath(benchmark::State& s) { fastPath(s, wideLine()); }
void BM_LineWideOneEncoder(benchmark::State& s) { oneEncoder(s, wideLine()); }
BENCHMARK(BM_LineTypicalFastPath);
BENCHMARK(BM_LineTypicalOneEncoder);
BENCHMARK(BM_LineWideFastPath);
BENCHMARK(BM_LineWideOneEncoder);

}  // namespace
