/*
 * Builds the dashboard logger: a chain of handlers, each passing a record inward, that ends in one
 * LineOutput writing JSON lines to an optional file sink and a shared ring buffer. From the
 * outside in, TraceIDHandler adds the record's trace id as an attribute, SubsystemLevelHandler
 * (present only when per-subsystem levels are set) filters by subsystem, RedactionHandler drops
 * bodies, masks credentials and scrubs text, and JSONLineHandler renders the line. WithAttrs
 * rebuilds the chain layer by layer, so bound attributes go through the same filtering and
 * redaction.
 */
#include "core/logging/dashboard.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "core/logging/json_line.hpp"
#include "core/logging/scrub.hpp"

namespace brinwex::logging {

namespace {

// Keys whose attributes are dropped whole, matched exactly against the key after lowerKey, so
// "Prompt" and "PROMPT" match but "user_prompt" does not.
constexpr std::array<std::string_view, 10> kBodyKeys = {"body",    "request_body",  "response_body", "payload",
                                                        "prompt",  "system_prompt", "completion",    "messages",
                                                        "content", "tool_arguments"};

// Keys whose values become "***", matched the same way as kBodyKeys.
constexpr std::array<std::string_view, 17> kSensitiveKeys = {
    "authorization",  "auth_header",   "bearer",       "bearer_token",  "cognito_token", "access_token",
    "accesstoken",    "refresh_token", "refreshtoken", "id_token",      "api_key",       "apikey",
    "openai_api_key", "secret",        "password",     "claudeaioauth", "anthropic-beta"};

int lv(Level l) { return static_cast<int>(l); }

// ASCII letters are lowered byte by byte; other code points are decoded as UTF-8 and lowered
// through utf8proc. A byte that does not start a valid sequence is copied as is and skipped alone,
// so malformed keys still end the loop.
std::string lowerKey(std::string_view k) {
  std::string out;
  out.reserve(k.size());
  for (size_t i = 0; i < k.size();) {
    unsigned char b = static_cast<unsigned char>(k[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
      i++;
      continue;
    }
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(k.data() + i),
                              static_cast<utf8proc_ssize_t>(k.size() - i), &cp);
    if (n <= 0) {
      out += static_cast<char>(b);
      i++;
      continue;
    }
    utf8proc_uint8_t enc[4];
    // The lowered code point is encoded again; m is its length of one to four bytes.
    auto m = utf8proc_encode_char(utf8proc_tolower(cp), enc);
    out.append(reinterpret_cast<const char*>(enc), static_cast<size_t>(m));
    i += static_cast<size_t>(n);
  }
  return out;
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// Text that JSON escaping changes (control bytes, quotes, backslashes,
// invalid UTF-8 and U+2028/U+2029) can hide a secret from the scrub of the
// finished line ("Bearer\tX" no longer matches, nor does an address right
// after "\ufffd") or have that scrub eat an escaping backslash. Messages
// and keys holding such bytes are therefore scrubbed before encoding;
// others are left to the line scrub, which sees them verbatim.
bool escapedInJSON(std::string_view s) {
  // Walks the text the same way as lowerKey, stopping at the first byte or code point the JSON
  // encoder would escape.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return true;
      i++;
      continue;
    }
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0 || cp == 0x2028 || cp == 0x2029) return true;
    i += static_cast<size_t>(n);
  }
  return false;
}

// Text with nothing to escape comes back unchanged and is left to the scrub in LineOutput.
std::string scrubIfEscaped(const std::string& s) { return escapedInJSON(s) ? ScrubString(s) : s; }

// Bodies dropped, credentials masked, string values scrubbed; groups
// recurse. Empty result: the attribute is left out.
std::optional<Attr> redactAttr(const Attr& a) {
  // The key checks come before the value's kind, so a group under a body key is dropped whole and
  // a group under a credential key becomes "***" without recursion.
  std::string lk = lowerKey(a.key);
  if (listed(kBodyKeys, lk)) return std::nullopt;
  if (listed(kSensitiveKeys, lk)) return Attr{scrubIfEscaped(a.key), Value("***")};
  switch (a.value.kind()) {
    case Value::Kind::Group: {
      Value::Group members;
      members.reserve(a.value.group().size());
      for (const auto& m : a.value.group()) {
        if (auto r = redactAttr(m)) members.push_back(std::move(*r));
      }
      return Attr{scrubIfEscaped(a.key), Value(std::move(members))};
    }
    case Value::Kind::String: {
      std::string s = ScrubString(a.value.str());
      // A value the scrub left unchanged under a plain key returns the original attribute, sparing
      // a copy.
      if (s == a.value.str() && !escapedInJSON(a.key)) return a;
      return Attr{scrubIfEscaped(a.key), Value(std::move(s))};
    }
    // Values of other kinds carry no text to scrub; only the key may need it.
    default:
      if (!escapedInJSON(a.key)) return a;
      return Attr{ScrubString(a.key), a.value};
  }
}

// Attributes keep their order; dropped ones simply leave no gap.
std::vector<Attr> redactAttrs(const std::vector<Attr>& attrs) {
  std::vector<Attr> out;
  out.reserve(attrs.size());
  for (const auto& a : attrs) {
    if (auto r = redactAttr(a)) out.push_back(std::move(*r));
  }
  return out;
}

// The end of the chain: scrubs each finished line, writes it to the sink
// and then, without its line feed, to the ring. One lock keeps each line
// whole and the sink and ring in the same order.
class LineOutput {
 public:
  LineOutput(std::optional<base::File> sink, std::shared_ptr<RingBuffer> ring)
      : sink_(std::move(sink)), ring_(std::move(ring)) {}

  void Write(std::string_view line) {
    // Scrubbing happens before the lock, so only the write and append are serialised between
    // threads.
    std::string scrubbed = ScrubBytes(line);
    std::lock_guard<std::mutex> g(mu_);
    if (sink_ && sink_->Write(scrubbed)) return;  // a failed line never reaches the ring
    std::string_view v = scrubbed;
    // The ring stores lines without their line feed; at most one trailing '\n' is removed.
    if (!v.empty() && v.back() == '\n') v.remove_suffix(1);
    ring_->Append(v);
  }

 private:
  std::mutex mu_;
  std::optional<base::File> sink_;
  std::shared_ptr<RingBuffer> ring_;
};

class JSONLineHandler : public Handler {
 public:
  JSONLineHandler(Level level, std::shared_ptr<LineOutput> out) : level_(level), out_(std::move(out)) {}
  // level_ is the lowest of the global and subsystem levels, so records the subsystem filter
  // passes are not dropped here.
  bool Enabled(Level l) const override { return lv(l) >= lv(level_); }
  void Handle(const Record& r) override { out_->Write(FormatJSONLine(r, bound_)); }
  std::shared_ptr<Handler> WithAttrs(const std::vector<Attr>& attrs) const override {
    // The copy shares out_ and level_; the new attributes are rendered once here and appended to
    // every later line of this handler.
    auto h = std::make_shared<JSONLineHandler>(*this);
    for (const auto& a : attrs) AppendTopLevelAttr(h->bound_, a);
    return h;
  }

 private:
  Level level_;
  std::string bound_;  // rendered `,"key":value` of the bound attributes
  std::shared_ptr<LineOutput> out_;
};

class RedactionHandler : public Handler {
 public:
  explicit RedactionHandler(std::shared_ptr<Handler> inner) : inner_(std::move(inner)) {}
  bool Enabled(Level l) const override { return inner_->Enabled(l); }
  // The record is rebuilt with redacted attributes; the message is scrubbed only when it has
  // escaped bytes.
  void Handle(const Record& r) override {
    Record out;
    out.time = r.time;
    out.level = r.level;
    out.message = scrubIfEscaped(r.message);
    out.trace_id = r.trace_id;
    out.attrs = redactAttrs(r.attrs);
    inner_->Handle(out);
  }
  std::shared_ptr<Handler> WithAttrs(const std::vector<Attr>& attrs) const override {
    // Bound attributes are redacted before the inner handler renders them, so they follow the same
    // rules as per-record ones.
    return std::make_shared<RedactionHandler>(inner_->WithAttrs(redactAttrs(attrs)));
  }

 private:
  std::shared_ptr<Handler> inner_;
};

class SubsystemLevelHandler : public Handler {
 public:
  SubsystemLevelHandler(std::shared_ptr<Handler> inner, std::vector<std::pair<std::string, Level>> levels, Level global)
      : inner_(std::move(inner)), levels_(std::move(levels)), global_(global) {}

  // Below the global level, a bound subsystem decides alone. With none bound, any configured
  // subsystem level at or below l answers true, since the record may still name its subsystem in
  // Handle. Example: global Info, one subsystem at Debug: Enabled(Debug) is true, and Handle later
  // drops the record unless it names that subsystem.
  bool Enabled(Level l) const override {
    if (lv(l) >= lv(global_)) return inner_->Enabled(l);
    if (!subsystem_.empty()) {
      const Level* s = levelOf(subsystem_);
      return s && lv(l) >= lv(*s);
    }
    for (const auto& [name, sl] : levels_) {
      if (lv(sl) <= lv(l)) return true;
    }
    return false;
  }

  void Handle(const Record& r) override {
    if (lv(r.level) >= lv(global_)) {
      inner_->Handle(r);
      return;
    }
    // The record's first string "subsystem" attribute overrides the bound one.
    const std::string* sub = &subsystem_;
    for (const auto& a : r.attrs) {
      if (a.key == "subsystem" && a.value.kind() == Value::Kind::String) {
        sub = &a.value.str();
        break;
      }
    }
    // A record below the global level with no subsystem is dropped.
    if (sub->empty()) return;
    const Level* s = levelOf(*sub);
    if (!s || lv(r.level) < lv(*s)) return;
    inner_->Handle(r);
  }

  std::shared_ptr<Handler> WithAttrs(const std::vector<Attr>& attrs) const override {
    // The copy keeps levels_ and global_; when attrs hold several string "subsystem" values the
    // last one wins.
    auto h = std::make_shared<SubsystemLevelHandler>(*this);
    h->inner_ = inner_->WithAttrs(attrs);
    for (const auto& a : attrs) {
      if (a.key == "subsystem" && a.value.kind() == Value::Kind::String) h->subsystem_ = a.value.str();
    }
    return h;
  }

 private:
  // First match; the pointer refers into levels_ and stays valid as long as this handler does.
  const Level* levelOf(const std::string& name) const {
    for (const auto& [n, l] : levels_) {
      if (n == name) return &l;
    }
    return nullptr;
  }

  std::shared_ptr<Handler> inner_;
  std::vector<std::pair<std::string, Level>> levels_;
  Level global_;
  std::string subsystem_;
};

class TraceIDHandler : public Handler {
 public:
  explicit TraceIDHandler(std::shared_ptr<Handler> inner) : inner_(std::move(inner)) {}
  bool Enabled(Level l) const override { return inner_->Enabled(l); }
  void Handle(const Record& r) override {
    // No trace id: nothing is added. A record that already has a "trace_id" attribute also keeps
    // its own and gets no second one.
    if (r.trace_id.empty()) {
      inner_->Handle(r);
      return;
    }
    for (const auto& a : r.attrs) {
      if (a.key == "trace_id") {
        inner_->Handle(r);
        return;
      }
    }
    // The copy leaves the caller's record unchanged.
    Record with = r;
    with.attrs.push_back(Attr{"trace_id", Value(r.trace_id)});
    inner_->Handle(with);
  }
  std::shared_ptr<Handler> WithAttrs(const std::vector<Attr>& attrs) const override {
    return std::make_shared<TraceIDHandler>(inner_->WithAttrs(attrs));
  }

 private:
  std::shared_ptr<Handler> inner_;
};

// Trims and lowers ASCII only; other bytes pass unchanged.
std::string trimLower(std::string s) {
  auto isSpace = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  size_t b = 0, e = s.size();
  while (b < e && isSpace(static_cast<unsigned char>(s[b]))) b++;
  while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) e--;
  s = s.substr(b, e - b);
  for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  return s;
}

// " Warning " gives Warn; an unknown word gives nothing, so that subsystem gets no level of its
// own.
std::optional<Level> parseLevelWord(const std::string& raw) {
  std::string w = trimLower(raw);
  if (w == "debug") return Level::Debug;
  if (w == "info") return Level::Info;
  if (w == "warn" || w == "warning") return Level::Warn;
  if (w == "error") return Level::Error;
  return std::nullopt;
}

// A positive decimal integer (an optional sign, then digits), else 0.
int parsePositive(const std::string& s) {
  // Examples: "+42" gives 42, "-5" and "-0" give 0, "" and "+" give 0, "12a" gives 0, "2147483648"
  // gives 0. Checking v against INT_MAX after each digit keeps the next multiply from overflowing
  // long long.
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return 0;
  long long v = 0;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    if (v > INT_MAX) return 0;
  }
  return neg ? 0 : static_cast<int>(v);
}

// ASCII only, for forming environment variable names.
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  return out;
}

}  // namespace

DashboardLogger NewWithEnv(std::optional<base::File> sink, int ringCap, std::optional<Level> level,
                           const base::Env& env) {
  // A positive ringCap wins; otherwise BRINWEX_RING_CAP, and when that is missing, invalid or not
  // positive, kDefaultRingCap.
  int cap = ringCap > 0 ? ringCap : parsePositive(env.Get("BRINWEX_RING_CAP"));
  if (cap <= 0) cap = kDefaultRingCap;
  // An explicit level wins; otherwise BRINWEX_TRACE set to exactly "1" means Debug, anything else
  // Info.
  Level global = level ? *level : (env.Get("BRINWEX_TRACE") == "1" ? Level::Debug : Level::Info);

  std::vector<std::pair<std::string, Level>> levels;
  // A subsystem named x reads BRINWEX_LOG_LEVEL_X; only names in knownSubsystems are looked up.
  for (auto name : knownSubsystems) {
    if (auto l = parseLevelWord(env.Get("BRINWEX_LOG_LEVEL_" + upper(name))))
      levels.emplace_back(std::string(name), *l);
  }
  Level lineLevel = global;
  // lineLevel is the lowest of the global and all subsystem levels. Example: global Info and one
  // subsystem at Debug give Debug, so the formatter keeps what the subsystem filter lets through.
  for (const auto& [n, l] : levels) lineLevel = lv(l) < lv(lineLevel) ? l : lineLevel;

  auto ring = NewRing(cap);
  auto out = std::make_shared<LineOutput>(std::move(sink), ring);
  // The chain is built from the inside out; the handler wrapped last sees each record first.
  std::shared_ptr<Handler> h = std::make_shared<JSONLineHandler>(lineLevel, out);
  h = std::make_shared<RedactionHandler>(h);
  // Without per-subsystem levels the filter is left out, and lineLevel equals the global level.
  if (!levels.empty()) h = std::make_shared<SubsystemLevelHandler>(h, std::move(levels), global);
  h = std::make_shared<TraceIDHandler>(h);
  return DashboardLogger{Logger(h), ring};
}

// Same as NewWithEnv, reading the process environment.
DashboardLogger New(std::optional<base::File> sink, int ringCap, std::optional<Level> level) {
  return NewWithEnv(std::move(sink), ringCap, level, base::Env::Process());
}

}  // namespace brinwex::logging
