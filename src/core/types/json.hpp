// The JSON codec of the records exchanged with brinwexd, byte-compatible
// with Go's encoding/json on both sides of the socket. Records describe their
// members once (JSONRecord<T>); Encode writes them, Decode reads them. Neither
// throws; Decode reports failures as errors::Error values that never quote the
// input (frames can carry tokens): a byte position, or the member's path.
//
// Encoding (what Go's json.Marshal writes, byte for byte):
//   - compact, no spaces; members in declaration order; map keys sorted;
//   - strings escape " \ and control characters (\b \f \n \r \t, others
//     \u00XX), and also < > & U+2028 U+2029 as \u003c \u003e \u0026 \u2028
//     \u2029 (Go's HTML-safe default); invalid UTF-8 becomes \ufffd;
//   - floats in the shortest form that reads back exactly (FormatFloat);
//     NaN and infinities, which Go refuses to encode, are written as null;
//   - an empty list or map is written as null (Go's nil slice/map), an empty
//     std::optional as null, timestamps as RFC 3339 text (types::Time);
//   - members marked OmitEmpty are left out when 0, false, "", empty or absent;
//   - list members marked ListField are written as [] when empty, for files
//     whose readers expect a list there, never null.
// Decoding:
//   - unknown members are ignored, missing members keep their zero value;
//   - null leaves strings, numbers, bools, records and times untouched and
//     empties lists, maps and optionals;
//   - integers must be written as integers ("1.0" is refused, as in Go) and
//     fit their type; member names match exactly (Go also accepts other
//     letter case; the service writes the exact names);
//   - invalid UTF-8 and lone surrogates inside strings become U+FFFD;
//   - nesting deeper than 512 levels is refused as a syntax error.
// Errors (each wraps ErrJSONSyntax or ErrJSONType for errors::Is):
//   "json: unexpected end of input"
//   "json: syntax error at byte 17"        (1-based position of the bad byte)
//   "json: cannot unmarshal string into field PingResult.ok of type bool"
//   "json: cannot unmarshal array into value of type PingResult"
//   "json: invalid timestamp in field GetStatsResult.as_of"
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/errors/envelope.hpp"
#include "core/errors/error.hpp"
#include "core/types/time.hpp"

namespace brinwex::types {

extern const errors::Sentinel ErrJSONSyntax;  // "json: syntax error"
extern const errors::Sentinel ErrJSONType;    // "json: cannot unmarshal"

// Go's encoding/json text of a float64: shortest round-trip digits, plain
// decimal ("1.5", "2", "100000000000000000000", "0.000001") unless the
// magnitude is below 1e-6 or at least 1e21 ("1e-7", "1.5e+21").
std::string FormatFloat(double v);

// How string literals are escaped. Encoder: Go's encoding/json (above).
// Log: the log line format of Go's log/slog, which keeps "<", ">" and "&"
// and writes \b and \f as \u0008 and \u000c; the rest is the same.
enum class JSONStringStyle { Encoder, Log };

// Appends s as a JSON string literal.
void AppendJSONString(std::string& out, std::string_view s, JSONStringStyle style = JSONStringStyle::Encoder);

// Go's json.MarshalIndent layout of compact JSON (Encode's output): each
// member and item on its own line, `indent` once per level, ": " after a
// name; empty objects and lists stay "{}" and "[]". No trailing line feed.
std::string Indent(std::string_view compact, std::string_view indent);

// A member holding JSON text as it travels (Go's json.RawMessage), such as
// the "params" and "result" of an IPC envelope. It always holds valid compact
// JSON (what Go would embed) or nothing; empty means "omitted" where the
// member is OmitEmpty and is written as null elsewhere.
class RawMessage {
 public:
  RawMessage() = default;
  // Validates and compacts the text; fails like Decode (position only).
  static errors::Result<RawMessage> FromJSON(std::string_view text);
  // The record's encoding (see Encode below).
  template <class T>
  static RawMessage Of(const T& value);

  const std::string& Text() const { return text_; }
  bool empty() const { return text_.empty(); }
  bool operator==(const RawMessage&) const = default;

 private:
  friend struct RawAccess;
  std::string text_;
};

// ---------------------------------------------------------------------------
// Member descriptions. A record T opts in by specialising JSONRecord:
//
//   template <> struct JSONRecord<Agent> {
//     static constexpr std::string_view kName = "Agent";
//     static constexpr auto Members() {
//       return std::tuple{Field("id", &Agent::ID), Field("name", &Agent::Name)};
//     }
//   };
//
// Supported member types: std::string, bool, std::int64_t, std::uint64_t,
// double, Time, RawMessage, other records, and std::optional / std::vector /
// std::map<std::string, ...> of those.

template <class R, class M>
struct Member {
  std::string_view name;
  M R::*ptr;
  bool omitEmpty;
  bool emptyAsList = false;
};

// A member that is always written.
template <class R, class M>
constexpr Member<R, M> Field(std::string_view name, M R::*ptr) {
  return {name, ptr, false};
}

// A member left out when it is empty (0, false, "", empty list/map, absent).
// Like Go's omitempty it has no effect on records and timestamps.
template <class R, class M>
constexpr Member<R, M> OmitEmpty(std::string_view name, M R::*ptr) {
  return {name, ptr, true};
}

// A list member that is always written, as [] when empty (never null).
template <class R, class T>
constexpr Member<R, std::vector<T>> ListField(std::string_view name, std::vector<T> R::*ptr) {
  return {name, ptr, false, true};
}

template <class T>
struct JSONRecord;

template <class T>
concept IsJSONRecord = requires {
  JSONRecord<T>::kName;
  JSONRecord<T>::Members();
};

// The three members of the error envelope, always written.
template <>
struct JSONRecord<errors::ErrorEnvelope> {
  static constexpr std::string_view kName = "ErrorEnvelope";
  static constexpr auto Members() {
    using E = errors::ErrorEnvelope;
    return std::tuple{Field("code", &E::Code), Field("message", &E::Message), Field("retryable", &E::Retryable)};
  }
};

// ---------------------------------------------------------------------------
// Codec internals, used by the templates below.
namespace json {

// A parsed JSON value. `raw` points into the decoded input.
struct Node {
  enum class Kind : std::uint8_t { Null, False, True, Number, String, Array, Object };
  Kind kind = Kind::Null;
  std::string_view raw;           // the value's text as written
  std::string text;               // String: the decoded text
  std::vector<std::string> keys;  // Object: member names, in order
  std::vector<Node> items;        // Array: items; Object: values (parallel to keys)
};

// Parses one JSON text (whitespace around it allowed, nothing else).
errors::Result<Node> Parse(std::string_view input);

// Where a decoded value sits, for error texts: a chain of member names.
struct Path {
  const Path* parent = nullptr;
  std::string_view name;  // the root holds the decoded type's name
};

// "json: cannot unmarshal <kind> into field <path> of type <type>".
errors::Error Mismatch(const Node& n, const Path& p, std::string_view type);
// "json: invalid <type> in field <path>".
errors::Error Invalid(const Path& p, std::string_view type);

// One codec per member type: Write, Read, and Empty where OmitEmpty applies.
template <class T>
struct Codec;

#define BRINWEX_TYPES_SCALAR_CODEC(T)                              \
  template <>                                                      \
  struct Codec<T> {                                                \
    static std::string_view Name();                                \
    static void Write(std::string& out, const T& v);               \
    static errors::Error Read(const Node& n, T& v, const Path& p); \
    static bool Empty(const T& v);                                 \
  }
BRINWEX_TYPES_SCALAR_CODEC(std::string);
BRINWEX_TYPES_SCALAR_CODEC(bool);
BRINWEX_TYPES_SCALAR_CODEC(std::int64_t);
BRINWEX_TYPES_SCALAR_CODEC(std::uint64_t);
BRINWEX_TYPES_SCALAR_CODEC(double);
BRINWEX_TYPES_SCALAR_CODEC(RawMessage);
#undef BRINWEX_TYPES_SCALAR_CODEC

// A plain int member (file schema versions): written as a number, read as
// a whole number that fits.
template <>
struct Codec<int> {
  static std::string_view Name() { return "int"; }
  static void Write(std::string& out, const int& v) { out += std::to_string(v); }
  static errors::Error Read(const Node& n, int& v, const Path& p) {
    std::int64_t wide = v;
    if (auto err = Codec<std::int64_t>::Read(n, wide, p)) return err;
    if (wide < INT32_MIN || wide > INT32_MAX) return Mismatch(n, p, Name());
    v = static_cast<int>(wide);
    return {};
  }
  static bool Empty(const int& v) { return v == 0; }
};

// Timestamps are never left out (Go's omitempty keeps structs).
template <>
struct Codec<Time> {
  static std::string_view Name();
  static void Write(std::string& out, const Time& v);
  static errors::Error Read(const Node& n, Time& v, const Path& p);
};

template <class T>
concept HasEmpty = requires(const T& v) {
  { Codec<T>::Empty(v) } -> std::same_as<bool>;
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string_view Name() { return Codec<T>::Name(); }
  static void Write(std::string& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::Write(out, *v);
    } else {
      out += "null";
    }
  }
  static errors::Error Read(const Node& n, std::optional<T>& v, const Path& p) {
    if (n.kind == Node::Kind::Null) {
      v.reset();
      return {};
    }
    v.emplace();
    return Codec<T>::Read(n, *v, p);
  }
  static bool Empty(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string_view Name() { return "list"; }
  static void Write(std::string& out, const std::vector<T>& v) {
    if (v.empty()) {
      out += "null";
      return;
    }
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      Codec<T>::Write(out, v[i]);
    }
    out += ']';
  }
  static errors::Error Read(const Node& n, std::vector<T>& v, const Path& p) {
    if (n.kind == Node::Kind::Null) {
      v.clear();
      return {};
    }
    if (n.kind != Node::Kind::Array) return Mismatch(n, p, Name());
    std::vector<T> out(n.items.size());
    for (size_t i = 0; i < n.items.size(); ++i) {
      if (auto err = Codec<T>::Read(n.items[i], out[i], p)) return err;
    }
    v = std::move(out);
    return {};
  }
  static bool Empty(const std::vector<T>& v) { return v.empty(); }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string_view Name() { return "map"; }
  static void Write(std::string& out, const std::map<std::string, T>& v) {
    if (v.empty()) {
      out += "null";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, value] : v) {
      if (!first) out += ',';
      first = false;
      AppendJSONString(out, key);
      out += ':';
      Codec<T>::Write(out, value);
    }
    out += '}';
  }
  static errors::Error Read(const Node& n, std::map<std::string, T>& v, const Path& p) {
    if (n.kind == Node::Kind::Null) {
      v.clear();
      return {};
    }
    if (n.kind != Node::Kind::Object) return Mismatch(n, p, Name());
    std::map<std::string, T> out;
    for (size_t i = 0; i < n.keys.size(); ++i) {
      T value{};
      if (auto err = Codec<T>::Read(n.items[i], value, p)) return err;
      out.insert_or_assign(n.keys[i], std::move(value));
    }
    v = std::move(out);
    return {};
  }
  static bool Empty(const std::map<std::string, T>& v) { return v.empty(); }
};

template <IsJSONRecord T>
struct Codec<T> {
  static std::string_view Name() { return JSONRecord<T>::kName; }

  static void Write(std::string& out, const T& v) {
    out += '{';
    bool first = true;
    std::apply([&](const auto&... m) { (WriteMember(out, v, m, first), ...); }, JSONRecord<T>::Members());
    out += '}';
  }

  static errors::Error Read(const Node& n, T& v, const Path& p) {
    if (n.kind == Node::Kind::Null) return {};
    if (n.kind != Node::Kind::Object) return Mismatch(n, p, Name());
    for (size_t i = 0; i < n.keys.size(); ++i) {
      errors::Error err;
      std::apply(
          [&](const auto&... m) {
            (void)((m.name == n.keys[i] ? (err = ReadMember(n.items[i], v, m, p), true) : false) || ...);
          },
          JSONRecord<T>::Members());
      if (err) return err;
    }
    return {};
  }

 private:
  template <class M>
  static void WriteMember(std::string& out, const T& v, const Member<T, M>& m, bool& first) {
    const M& value = v.*(m.ptr);
    if (m.omitEmpty) {
      if constexpr (HasEmpty<M>) {
        if (Codec<M>::Empty(value)) return;
      }
    }
    if (!first) out += ',';
    first = false;
    AppendJSONString(out, m.name);
    out += ':';
    if constexpr (HasEmpty<M>) {
      if (m.emptyAsList && Codec<M>::Empty(value)) {
        out += "[]";
        return;
      }
    }
    Codec<M>::Write(out, value);
  }

  template <class M>
  static errors::Error ReadMember(const Node& n, T& v, const Member<T, M>& m, const Path& p) {
    const Path child{&p, m.name};
    return Codec<M>::Read(n, v.*(m.ptr), child);
  }
};

// Compiled once, in json.cpp.
extern template struct Codec<errors::ErrorEnvelope>;

}  // namespace json

// ---------------------------------------------------------------------------
// Entry points.

// The compact JSON text of a record, list, map or scalar.
template <class T>
std::string Encode(const T& value) {
  std::string out;
  json::Codec<T>::Write(out, value);
  return out;
}

// Go's json.Unmarshal into an existing value: members present in the text
// overwrite, the others keep their value; a top-level null changes nothing.
// On a type error `out` may be partly filled.
template <class T>
errors::Error DecodeInto(std::string_view text, T& out) {
  auto node = json::Parse(text);
  if (!node) return node.error();
  const json::Path root{nullptr, json::Codec<T>::Name()};
  return json::Codec<T>::Read(*node, out, root);
}

// Reads one JSON text into a fresh T. A top-level null gives T's zero value.
template <class T>
errors::Result<T> Decode(std::string_view text) {
  T out{};
  if (auto err = DecodeInto(text, out)) return err;
  return out;
}

// Decodes the text a RawMessage holds (an empty one fails as empty input).
template <class T>
errors::Result<T> Decode(const RawMessage& raw) {
  return Decode<T>(std::string_view(raw.Text()));
}

// Internal: lets the codec build a RawMessage it has already validated.
struct RawAccess {
  static RawMessage Make(std::string text) {
    RawMessage r;
    r.text_ = std::move(text);
    return r;
  }
};

template <class T>
RawMessage RawMessage::Of(const T& value) {
  return RawAccess::Make(Encode(value));
}

}  // namespace brinwex::types
