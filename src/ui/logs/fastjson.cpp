/*
 * Decides in one forward pass whether a log line is a flat JSON object it can read without the
 * full codec, and if so fills an Entry from it. A Cursor walks the text over white space,
 * punctuation, escape-free printable ASCII strings, JSON-shaped numbers and the three literals.
 * Each member's value is classed by Kind and handed to the assign helper for its key. Any shape or
 * type those helpers cannot settle returns false so the caller falls back to the full codec, and
 * out may by then be partly written.
 */
#include "ui/logs/fastjson.hpp"

#include <charconv>
#include <cstdint>

namespace brinwex::logs::internal {
namespace {

// The kind of a member's value; Other stands for true and false, which no Entry member accepts.
enum class Kind { String, Number, Null, Other };

struct Cursor {
  std::string_view s;
  std::size_t i = 0;

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // After the opening quote: printable ASCII up to the closing quote.
  bool plainString(std::string_view& out) {
    const std::size_t start = i;
    while (i < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        out = s.substr(start, i - start);
        ++i;
        return true;
      }
      // Escapes, control bytes and non-ASCII bytes decline rather than being decoded, so a
      // returned view is already the string's exact value.
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
      ++i;
    }
    return false;
  }
  bool digits() {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  }
  // A number as JSON writes it; integer tells that it has no fraction or exponent.
  bool number(std::string_view& out, bool& integer) {
    const std::size_t start = i;
    eat('-');
    if (eat('0')) {
      // A zero followed by a digit, such as "012", is not a JSON number and is declined.
      if (i < s.size() && s[i] >= '0' && s[i] <= '9') return false;
    } else if (!digits()) {
      return false;
    }
    integer = true;
    if (eat('.')) {
      integer = false;
      if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      integer = false;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    out = s.substr(start, i - start);
    return true;
  }
  bool literal(std::string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }
};

// A null keeps the field as it was and counts as read; a number, true or false declines.
bool assignString(std::string& field, Kind kind, std::string_view text) {
  if (kind == Kind::Null) return true;
  if (kind != Kind::String) return false;
  field.assign(text);
  return true;
}

// Only plain integers are taken, and from_chars must use every byte and fit int64, so "1e3", "1.0"
// and "99999999999999999999" decline.
bool assignInt(std::int64_t& field, Kind kind, std::string_view text, bool integer) {
  if (kind == Kind::Null) return true;
  if (kind != Kind::Number || !integer) return false;
  std::int64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  field = v;
  return true;
}

bool assignFloat(double& field, Kind kind, std::string_view text) {
  if (kind == Kind::Null) return true;
  if (kind != Kind::Number) return false;
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L  // kFastPathReadsFloats
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  field = v;
  return true;
#else
  // No floating-point from_chars in this standard library: the codec reads it.
  (void)field;
  (void)text;
  return false;
#endif
}

// The string must parse with Time::Parse; one that does not declines, leaving the full codec to
// decide.
bool assignTime(types::Time& field, Kind kind, std::string_view text) {
  if (kind == Kind::Null) return true;
  if (kind != Kind::String) return false;
  auto t = types::Time::Parse(text);
  if (!t) return false;
  field = *t;
  return true;
}

}  // namespace

bool decodeEntryFast(std::string_view text, Entry& out) {
  Cursor c{text};
  c.ws();
  if (!c.eat('{')) return false;
  c.ws();
  // An empty object "{}" skips the loop and is accepted with out untouched.
  if (!c.eat('}')) {
    while (true) {
      c.ws();
      std::string_view key;
      if (!c.eat('"') || !c.plainString(key)) return false;
      c.ws();
      if (!c.eat(':')) return false;
      c.ws();
      Kind kind = Kind::Other;
      std::string_view value;
      bool integer = false;
      if (c.eat('"')) {
        if (!c.plainString(value)) return false;
        kind = Kind::String;
      } else if (c.i < text.size() && (text[c.i] == '-' || (text[c.i] >= '0' && text[c.i] <= '9'))) {
        if (!c.number(value, integer)) return false;
        kind = Kind::Number;
      } else if (c.literal("null")) {
        kind = Kind::Null;
      } else if (!c.literal("true") && !c.literal("false")) {
        return false;  // nested values and anything odd: the full codec decides
      }
      bool ok = true;
      // Keys not listed fall through with ok still true, so they are ignored; a repeated key
      // overwrites the earlier value.
      if (key == "ts") {
        ok = assignTime(out.Timestamp, kind, value);
      } else if (key == "level") {
        ok = assignString(out.Level, kind, value);
      } else if (key == "message") {
        ok = assignString(out.Message, kind, value);
      } else if (key == "source") {
        ok = assignString(out.Source, kind, value);
      } else if (key == "session_id") {
        ok = assignString(out.SessionID, kind, value);
      } else if (key == "tool") {
        ok = assignString(out.Tool, kind, value);
      } else if (key == "latency_ms") {
        ok = assignInt(out.LatencyMS, kind, value, integer);
      } else if (key == "tokens_used") {
        ok = assignInt(out.TokensUsed, kind, value, integer);
      } else if (key == "cost_usd") {
        ok = assignFloat(out.CostUSD, kind, value);
      }
      if (!ok) return false;
      c.ws();
      if (c.eat(',')) continue;
      if (c.eat('}')) break;
      return false;
    }
  }
  c.ws();
  // Anything but white space after the closing brace, as in "{} x", declines.
  return c.i == text.size();
}

}  // namespace brinwex::logs::internal
