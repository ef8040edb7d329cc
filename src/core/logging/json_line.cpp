#include "core/logging/json_line.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/types/json.hpp"

namespace brinwex::logging {

std::string FormatTimestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns_total / 1000000000;
  int64_t frac = ns_total % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  if (frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09lld", static_cast<long long>(frac));
    std::string_view fs(f);
    while (fs.back() == '0') fs.remove_suffix(1);
    out += fs;
  }
  out += 'Z';
  return out;
}

void AppendJSONString(std::string& out, std::string_view s) {
  types::AppendJSONString(out, s, types::JSONStringStyle::Log);
}

namespace {

// Numbers as encoding/json writes them: shortest round-trip digits, plain
// notation between 1e-6 and 1e21, exponent form outside.
void AppendFloat(std::string& out, double f) {
  if (std::isnan(f) || std::isinf(f)) {
    AppendJSONString(out, std::isnan(f) ? "NaN" : (f > 0 ? "+Inf" : "-Inf"));
    return;
  }
  char buf[64];
  double a = std::fabs(f);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, f, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  out += s;
}

void AppendAttr(std::string& out, const Attr& a);

void AppendValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String: AppendJSONString(out, v.str()); return;
    case Value::Kind::Int: out += std::to_string(v.i64()); return;
    case Value::Kind::Uint: out += std::to_string(v.u64()); return;
    case Value::Kind::Float: AppendFloat(out, v.f64()); return;
    case Value::Kind::Bool: out += v.boolean() ? "true" : "false"; return;
    case Value::Kind::Duration: out += std::to_string(v.duration().count()); return;
    case Value::Kind::Time: AppendJSONString(out, FormatTimestamp(v.time())); return;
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

std::string FormatJSONLine(const Record& r, std::string_view bound) {
  std::string out;
  out.reserve(128 + bound.size() + r.message.size() + r.attrs.size() * 32);
  out += "{\"ts\":\"";
  out += FormatTimestamp(r.time);
  out += "\",\"level\":";
  AppendJSONString(out, LevelName(r.level));
  out += ",\"message\":";
  AppendJSONString(out, r.message);
  out += bound;
  for (const auto& a : r.attrs) AppendTopLevelAttr(out, a);
  out += "}\n";
  return out;
}

}  // namespace brinwex::logging
