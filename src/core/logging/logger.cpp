#include "core/logging/logger.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "core/base/text.hpp"

namespace brinwex::logging {

std::string LevelName(Level l) {
  auto name = [](const char* base, int delta) {
    if (delta == 0) return std::string(base);
    return std::string(base) + (delta > 0 ? "+" : "") + std::to_string(delta);
  };
  int v = static_cast<int>(l);
  if (v < 0) return name("DEBUG", v + 4);
  if (v < 4) return name("INFO", v);
  if (v < 8) return name("WARN", v - 4);
  return name("ERROR", v - 8);
}

Value::Value(Group g) : v_(std::make_shared<const Group>(std::move(g))) {}

const Value::Group& Value::group() const { return *std::get<7>(v_); }

namespace {

// Go's strconv.FormatFloat(f, 'g', -1, 64) as fmt's %v prints floats.
std::string FormatFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[64];
  for (int prec = 1; prec <= 17; prec++) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, f);
    if (std::strtod(buf, nullptr) == f) break;
  }
  std::string s(buf);
  // Go writes exponents with at least two digits and no leading '+' padding
  // beyond that: 1e+06 -> 1e+06, same as C.
  return s;
}

std::string FormatTime(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  if (secs > t) secs -= std::chrono::seconds(1);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf);
  std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ns / 1000000));
  out += buf;
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += "Z";
  } else {
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    out += buf;
  }
  return out;
}

}  // namespace

std::string Value::Text() const {
  switch (kind()) {
    case Kind::String: return str();
    case Kind::Int: return std::to_string(i64());
    case Kind::Uint: return std::to_string(u64());
    case Kind::Float: return FormatFloat(f64());
    case Kind::Bool: return boolean() ? "true" : "false";
    case Kind::Duration: return base::FormatDuration(duration());
    case Kind::Time: return FormatTime(time());
    case Kind::Group: {
      std::string out = "[";
      for (size_t i = 0; i < group().size(); i++) {
        if (i) out += " ";
        out += group()[i].key + "=" + group()[i].value.Text();
      }
      return out + "]";
    }
  }
  return {};
}

std::shared_ptr<Handler> Handler::WithAttrs(const std::vector<Attr>&) const { return nullptr; }

Logger::Logger() = default;
Logger::Logger(std::shared_ptr<Handler> h) : handler_(std::move(h)) {}

Logger Logger::With(std::vector<Attr> attrs) const {
  if (!handler_) return *this;
  if (auto bound = handler_->WithAttrs(attrs)) {
    Logger l(std::move(bound));
    l.attrs_ = attrs_;
    return l;
  }
  Logger l = *this;
  l.attrs_.insert(l.attrs_.end(), std::make_move_iterator(attrs.begin()), std::make_move_iterator(attrs.end()));
  return l;
}

void Logger::Log(Level level, std::string_view msg, std::vector<Attr> attrs, std::string trace_id) const {
  if (!handler_ || !handler_->Enabled(level)) return;
  Record r;
  r.time = std::chrono::system_clock::now();
  r.level = level;
  r.message = std::string(msg);
  r.attrs.reserve(attrs_.size() + attrs.size());
  r.attrs.insert(r.attrs.end(), attrs_.begin(), attrs_.end());
  r.attrs.insert(r.attrs.end(), std::make_move_iterator(attrs.begin()), std::make_move_iterator(attrs.end()));
  r.trace_id = std::move(trace_id);
  handler_->Handle(r);
}

namespace {
std::mutex g_default_mu;
Logger& DefaultSlot() {
  static Logger l;
  return l;
}
}  // namespace

Logger Default() {
  std::lock_guard<std::mutex> g(g_default_mu);
  return DefaultSlot();
}

void SetDefault(Logger l) {
  std::lock_guard<std::mutex> g(g_default_mu);
  DefaultSlot() = std::move(l);
}

}  // namespace brinwex::logging
