#include "core/logging/json_line.hpp"

#include <cmath>
#include <cstdint>

#include "core/types/json.hpp"
#include "core/types/time.hpp"

namespace brinwex::logging {

std::string FormatTimestamp(std::chrono::system_clock::time_point t) {
  return types::Time::FromSystemClock(t).Format();
}

void AppendJSONString(std::string& out, std::string_view s) {
  types::AppendJSONString(out, s, types::JSONStringStyle::Log);
}

namespace {

// Floats as the one encoder writes them; NaN and the infinities, which it
// writes as null, as the strings "NaN", "+Inf" and "-Inf".
void AppendFloat(std::string& out, double f) {
  if (std::isnan(f) || std::isinf(f)) {
    AppendJSONString(out, std::isnan(f) ? "NaN" : (f > 0 ? "+Inf" : "-Inf"));
    return;
  }
  types::json::Codec<double>::Write(out, f);
}

void AppendAttr(std::string& out, const Attr& a);

void AppendValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String: AppendJSONString(out, v.str()); return;
    case Value::Kind::Int: types::json::Codec<std::int64_t>::Write(out, v.i64()); return;
    case Value::Kind::Uint: types::json::Codec<std::uint64_t>::Write(out, v.u64()); return;
    case Value::Kind::Float: AppendFloat(out, v.f64()); return;
    case Value::Kind::Bool: types::json::Codec<bool>::Write(out, v.boolean()); return;
    case Value::Kind::Duration:
      types::json::Codec<std::int64_t>::Write(out, static_cast<std::int64_t>(v.duration().count()));
      return;
    case Value::Kind::Time: types::json::Codec<types::Time>::Write(out, types::Time::FromSystemClock(v.time())); return;
    case Value::Kind::Group: {
      out += '{';
      size_t mark = out.size();
      for (const auto& m : v.group()) AppendAttr(out, m);
      // Members were written with a leading comma; the first one drops it.
      if (out.size() > mark) out.erase(mark, 1);
      out += '}';
      return;
    }
  }
}

bool hasMembers(const Value& v) {
  for (const auto& m : v.group()) {
    if (m.value.kind() != Value::Kind::Group) {
      if (!(m.key.empty() && m.value.kind() == Value::Kind::String && m.value.str().empty())) return true;
    } else if (hasMembers(m.value)) {
      return true;
    }
  }
  return false;
}

// `,"key":value`; groups without members are left out, a group with an
// empty key puts its members inline.
void AppendAttr(std::string& out, const Attr& a) {
  if (a.value.kind() == Value::Kind::Group) {
    if (!hasMembers(a.value)) return;
    if (a.key.empty()) {
      for (const auto& m : a.value.group()) AppendAttr(out, m);
      return;
    }
  } else if (a.key.empty() && a.value.kind() == Value::Kind::String && a.value.str().empty()) {
    return;
  }
  out += ',';
  AppendJSONString(out, a.key);
  out += ':';
  AppendValue(out, a.value);
}

}  // namespace

void AppendTopLevelAttr(std::string& out, const Attr& a) {
  const Value& v = a.value;
  if (v.kind() == Value::Kind::Group) {
    AppendAttr(out, a);
    return;
  }
  const std::string& k = a.key;
  if (k == "time") {
    if (v.kind() == Value::Kind::Time) {
      AppendAttr(out, Attr{"ts", Value(FormatTimestamp(v.time()))});
    } else {
      AppendAttr(out, Attr{"ts", v});
    }
    return;
  }
  if (k == "msg") {
    AppendAttr(out, Attr{"message", v});
    return;
  }
  if ((k == "tool" || k == "source" || k == "session_id") && v.kind() == Value::Kind::String && v.str().empty()) return;
  if ((k == "latency_ms" || k == "tokens_used") &&
      ((v.kind() == Value::Kind::Int && v.i64() == 0) || (v.kind() == Value::Kind::Uint && v.u64() == 0)))
    return;
  if (k == "cost_usd" && v.kind() == Value::Kind::Float && v.f64() == 0) return;
  AppendAttr(out, a);
}

// The line is written in place, every key and value by the one encoder's
// codecs, rather than built as a value for types::Encode: on a typical line
// that is about 1.7x faster (bench/logging/json_line_bench.cpp: 385 ns
// against 650 ns for a five-attribute line, 600 ns against 1040 ns for a
// wider one with a group).
std::string FormatJSONLine(const Record& r, std::string_view bound) {
  std::string out;
  out.reserve(128 + bound.size() + r.message.size() + r.attrs.size() * 32);
  out += "{\"ts\":";
  types::json::Codec<types::Time>::Write(out, types::Time::FromSystemClock(r.time));
  out += ",\"level\":";
  AppendJSONString(out, LevelName(r.level));
  out += ",\"message\":";
  AppendJSONString(out, r.message);
  out += bound;
  for (const auto& a : r.attrs) AppendTopLevelAttr(out, a);
  out += "}\n";
  return out;
}

}  // namespace brinwex::logging
