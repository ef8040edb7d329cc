/*
 * Implements the codec json.hpp declares. Parser turns the input into a json::Node tree in one
 * pass, and each Codec's Read walks that tree with a Path chain, so errors can name the member
 * without quoting input. Writing goes the other way: codecs append to one string, with
 * AppendJSONString and FormatFloat giving Go's byte layout. RawMessage text is checked by a full
 * Parse and then stored through compact. Node::raw views the parsed input, so that input must
 * outlive the tree.
 */
#include "core/types/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "core/base/text.hpp"

namespace brinwex::types {

// Every syntax and type error wraps one of these, so errors::Is tells a malformed frame from a
// well-formed one of the wrong shape; constinit fixes them before any dynamic initialisation runs.
constinit const errors::Sentinel ErrJSONSyntax{"json: syntax error"};
constinit const errors::Sentinel ErrJSONType{"json: cannot unmarshal"};

namespace {

constexpr char kHex[] = "0123456789abcdef";
// Each array or object adds one level; the 513th nested opener fails, with the error pointing at
// that bracket.
constexpr int kMaxDepth = 512;

// Length of the well-formed UTF-8 sequence at s[i] (its code point in r), or
// 0 when the bytes there are not one (Go's utf8.DecodeRune rules).
size_t utf8Sequence(std::string_view s, size_t i, char32_t& r) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    r = b0;
    return 1;
  }
  // lo and hi bound only the second byte: E0 needs A0 or more and F0 needs 90 or more to refuse
  // overlong forms, ED stops at 9F to refuse surrogates, F4 at 8F to stay within U+10FFFF; C0, C1
  // and F5 up are never lead bytes.
  size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input counts as malformed, so only its first byte is
  // replaced and scanning resumes after it.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char b = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    r = (r << 6) | (b & 0x3F);
  }
  return n;
}

// Callers pass only scalar values up to U+10FFFF, surrogates having already been turned into
// U+FFFD, so no range check is made here.
void appendUTF8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Only the four JSON white-space bytes; a form feed between tokens is a syntax error.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A recursive-descent parser over the whole input; it never throws and
// remembers only the position of the first offending byte.
class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in) {}

  errors::Result<json::Node> Run() {
    json::Node root;
    skipSpace();
    if (!value(root, 0)) return err_;
    skipSpace();
    // Anything but white space after the value fails: "1 2" reports byte 3.
    if (pos_ < in_.size()) {
      fail(pos_);
      return err_;
    }
    return root;
  }

 private:
  bool fail(size_t at) {
    // Positions at or past the end give the end-of-input text, others the 1-based byte; returning
    // false lets callers write return fail(...).
    if (at >= in_.size()) {
      err_ = errors::Error::Wrapping("json: unexpected end of input", ErrJSONSyntax);
    } else {
      err_ = errors::Error::Wrapping("json: syntax error at byte " + std::to_string(at + 1), ErrJSONSyntax);
    }
    return false;
  }

  void skipSpace() {
    while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
  }

  bool value(json::Node& n, int depth) {
    if (pos_ >= in_.size()) return fail(pos_);
    const size_t start = pos_;
    bool ok = false;
    // Any byte that starts no other value is tried as a number, so a stray x fails in digits() at
    // its own position.
    switch (in_[pos_]) {
      case '{': ok = object(n, depth + 1); break;
      case '[': ok = array(n, depth + 1); break;
      case '"':
        n.kind = json::Node::Kind::String;
        ok = string(n.text);
        break;
      case 't':
        n.kind = json::Node::Kind::True;
        ok = literal("true");
        break;
      case 'f':
        n.kind = json::Node::Kind::False;
        ok = literal("false");
        break;
      case 'n':
        n.kind = json::Node::Kind::Null;
        ok = literal("null");
        break;
      default:
        n.kind = json::Node::Kind::Number;
        ok = number();
        break;
    }
    // raw spans exactly the value's bytes, inner white space included, and is set only on success.
    if (ok) n.raw = in_.substr(start, pos_ - start);
    return ok;
  }

  bool literal(std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= in_.size() || in_[pos_ + i] != word[i]) return fail(pos_ + i);
    }
    pos_ += word.size();
    return true;
  }

  bool digits() {
    if (pos_ >= in_.size() || !isDigit(in_[pos_])) return fail(pos_);
    while (pos_ < in_.size() && isDigit(in_[pos_])) ++pos_;
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    if (in_[pos_] == '-') ++pos_;
    if (pos_ >= in_.size()) return fail(pos_);
    // A leading 0 ends the integer part, so "01" reads as 0 and the caller then fails on the 1
    // (byte 2 at top level).
    if (in_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  // Four hex digits at pos_, or -1 (pos_ untouched on failure).
  int hex4(size_t at) const {
    // Reads the four bytes starting at `at` and never moves pos_; gives 0 to 0xFFFF, or -1 when
    // fewer than four remain or one is not a hex digit.
    if (at + 4 > in_.size()) return -1;
    int v = 0;
    for (size_t i = 0; i < 4; ++i) {
      const int h = base::HexDigit(in_[at + i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  bool string(std::string& out) {
    ++pos_;  // opening quote
    out.clear();
    while (true) {
      if (pos_ >= in_.size()) return fail(pos_);
      const char c = in_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Raw control bytes are refused inside strings; a line feed must arrive escaped.
      if (static_cast<unsigned char>(c) < 0x20) return fail(pos_);
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      char32_t r = 0;
      const size_t n = utf8Sequence(in_, pos_, r);
      // Each bad byte becomes its own U+FFFD: a string ending in E2 80 and then the quote yields
      // two replacements, and the quote still closes it.
      if (n == 0) {
        appendUTF8(out, 0xFFFD);
        ++pos_;
      } else {
        out.append(in_.substr(pos_, n));
        pos_ += n;
      }
    }
  }

  bool escape(std::string& out) {
    ++pos_;  // backslash
    if (pos_ >= in_.size()) return fail(pos_);
    const char c = in_[pos_];
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        for (size_t i = 1; i <= 4; ++i) {
          if (pos_ + i >= in_.size() || base::HexDigit(in_[pos_ + i]) < 0) return fail(pos_ + i);
        }
        char32_t r = static_cast<char32_t>(hex4(pos_ + 1));
        pos_ += 5;
        if (r >= 0xD800 && r <= 0xDFFF) {
          // A valid pair becomes one code point; any lone half U+FFFD.
          const bool high = r < 0xDC00;
          const int low = pos_ + 1 < in_.size() && in_[pos_] == '\\' && in_[pos_ + 1] == 'u' ? hex4(pos_ + 2) : -1;
          if (high && low >= 0xDC00 && low <= 0xDFFF) {
            // Worked: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            pos_ += 6;
          } else {
            r = 0xFFFD;
          }
        }
        appendUTF8(out, r);
        return true;
      }
      default: return fail(pos_);
    }
    ++pos_;
    return true;
  }

  bool array(json::Node& n, int depth) {
    if (depth > kMaxDepth) return fail(pos_);
    n.kind = json::Node::Kind::Array;
    ++pos_;
    skipSpace();
    // Only an immediately empty list is allowed; [,] and [1,] fail when value() meets the
    // unexpected byte.
    if (pos_ < in_.size() && in_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      skipSpace();
      n.items.emplace_back();
      if (!value(n.items.back(), depth)) return false;
      skipSpace();
      if (pos_ >= in_.size()) return fail(pos_);
      if (in_[pos_] == ']') {
        ++pos_;
        return true;
      }
      if (in_[pos_] != ',') return fail(pos_);
      ++pos_;
    }
  }

  bool object(json::Node& n, int depth) {
    if (depth > kMaxDepth) return fail(pos_);
    n.kind = json::Node::Kind::Object;
    ++pos_;
    skipSpace();
    if (pos_ < in_.size() && in_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skipSpace();
      if (pos_ >= in_.size() || in_[pos_] != '"') return fail(pos_);
      // Keys and items are appended in pairs, so keys[i] names items[i]; a repeated key is kept
      // twice, and the record and map readers apply them in order, so the last one wins.
      n.keys.emplace_back();
      if (!string(n.keys.back())) return false;
      skipSpace();
      if (pos_ >= in_.size() || in_[pos_] != ':') return fail(pos_);
      ++pos_;
      skipSpace();
      n.items.emplace_back();
      if (!value(n.items.back(), depth)) return false;
      skipSpace();
      if (pos_ >= in_.size()) return fail(pos_);
      if (in_[pos_] == '}') {
        ++pos_;
        return true;
      }
      if (in_[pos_] != ',') return fail(pos_);
      ++pos_;
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
  errors::Error err_;
};

// Valid JSON text without insignificant white space, with < > & U+2028 and
// U+2029 inside strings escaped: what Go embeds for a json.RawMessage.
std::string compact(std::string_view in) {
  // Assumes valid JSON, as both callers ensure (FromJSON parses first, the RawMessage reader gets
  // a parsed node's raw), so a backslash inside a string always has a next byte.
  std::string out;
  out.reserve(in.size());
  bool inString = false;
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (!inString) {
      if (isSpace(c)) continue;
      if (c == '"') inString = true;
      out += c;
      continue;
    }
    if (c == '\\') {
      out += c;
      out += in[++i];
      continue;
    }
    if (c == '"') inString = false;
    if (c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9; both are rewritten as six-character
    // escapes.
    if (c == '\xE2' && i + 2 < in.size() && in[i + 1] == '\x80' && (in[i + 2] == '\xA8' || in[i + 2] == '\xA9')) {
      out += in[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

std::string_view kindName(const json::Node& n) {
  switch (n.kind) {
    case json::Node::Kind::Null: return "null";
    case json::Node::Kind::False:
    case json::Node::Kind::True: return "bool";
    case json::Node::Kind::Number: return "number";
    case json::Node::Kind::String: return "string";
    case json::Node::Kind::Array: return "array";
    case json::Node::Kind::Object: return "object";
  }
  return "value";
}

// "A.b.c" from the root's name down to p.
std::string pathText(const json::Path& p) {
  std::vector<std::string_view> names;
  // Walks from p up to the root, then joins in reverse: root PingResult with child ok gives
  // PingResult.ok. List items and map values share their container's path, so no index appears.
  for (const json::Path* q = &p; q != nullptr; q = q->parent) names.push_back(q->name);
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += '.';
    out += *it;
  }
  return out;
}

// On a valid number any ., e or E marks a non-integer, so 1.0 and 1e3 are refused by the integer
// readers although both are whole.
bool isIntegerLiteral(std::string_view lit) { return lit.find_first_of(".eE") == std::string_view::npos; }

// Go's strconv.ParseFloat(lit, 64) on a valid JSON number: overflow fails,
// underflow gives (signed) zero.
bool parseFloat(std::string_view lit, double& out) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  const auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), out);
  if (ec == std::errc() && end == lit.data() + lit.size()) return true;
  if (ec != std::errc::result_out_of_range) return false;
#else
  const std::string copy(lit);
  char* end = nullptr;
  out = std::strtod(copy.c_str(), &end);
  if (std::isfinite(out)) return true;
#endif
  // Out of range: tell underflow from overflow by the decimal exponent of the
  // first significant digit.
  const bool negative = lit.front() == '-';
  std::string_view mant = lit.substr(negative ? 1 : 0);
  long exp10 = 0;
  if (const size_t e = mant.find_first_of("eE"); e != std::string_view::npos) {
    exp10 = std::strtol(std::string(mant.substr(e + 1)).c_str(), nullptr, 10);
    mant = mant.substr(0, e);
  }
  const size_t dot = mant.find('.');
  const std::string_view intPart = mant.substr(0, dot);
  if (intPart.find_first_not_of('0') != std::string_view::npos) {
    // Worked: -2.5e-400 starts with exp10 = -400; the integer part 2 adds 1 - 1 = 0, leaving -400,
    // so the result is -0.0; 1e400 leaves 400 and fails.
    exp10 += static_cast<long>(intPart.size() - intPart.find_first_not_of('0')) - 1;
  } else if (dot != std::string_view::npos) {
    const std::string_view frac = mant.substr(dot + 1);
    const size_t first = frac.find_first_not_of('0');
    exp10 -= static_cast<long>(first == std::string_view::npos ? frac.size() : first) + 1;
  }
  if (exp10 < 0) {
    out = negative ? -0.0 : 0.0;
    return true;
  }
  return false;
}

}  // namespace

std::string FormatFloat(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  // Scientific form without a precision gives the shortest digits that read back exactly; digits
  // collects them without the point, and exp holds the power of ten.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));  // [-]d[.ddd]e±XX
  const bool negative = sci.front() == '-';
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());

  std::string out = negative ? "-" : "";
  const double mag = std::fabs(v);
  if (mag < 1e-6 || mag >= 1e21) {
    // d[.ddd]e±XX, with Go's encoding/json turning "e-07" into "e-7".
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    // Only exponents of at least +21 or at most -7 get here, so no padding.
    out += std::to_string(exp < 0 ? -exp : exp);
    return out;
  }
  // Worked: 1234.5 is 1.2345e+03, so point = 4 and the text is 1234.5; 0.00012 is 1.2e-04, point =
  // -3, giving 0.00012; 1e20 has point 21 and gains 20 zeros.
  const int point = exp + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

void AppendJSONString(std::string& out, std::string_view s, JSONStringStyle style) {
  // The two styles differ only on < > & and on \b and \f; U+2028, U+2029 and invalid bytes are
  // escaped in both.
  const bool encoder = style == JSONStringStyle::Encoder;
  out += '"';
  size_t start = 0;  // the run of bytes that need no escape, copied at once
  size_t i = 0;
  const auto flush = [&] { out.append(s.data() + start, i - start); };
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      const bool html = b == '<' || b == '>' || b == '&';
      if (b >= 0x20 && b != '"' && b != '\\' && !(encoder && html)) {
        ++i;
        continue;
      }
      flush();
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b':
        case '\f':
          if (encoder) {
            out += b == '\b' ? "\\b" : "\\f";
            break;
          }
          [[fallthrough]];
        default:
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
      start = ++i;
      continue;
    }
    char32_t r = 0;
    const size_t n = utf8Sequence(s, i, r);
    if (n == 0) {
      flush();
      out += "\\ufffd";
      start = ++i;
    } else if (r == 0x2028 || r == 0x2029) {
      flush();
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
      start = i += n;
    } else {
      i += n;
    }
  }
  flush();
  out += '"';
}

// Expects compact input, since white space outside strings is copied as it is. Worked: {"a":[1,2]}
// with two spaces gives {, then "a": [ at depth one, 1, and 2 at depth two, ] at depth one, then
// }.
std::string Indent(std::string_view compact, std::string_view indent) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool inString = false;
  const auto newline = [&] {
    out += '\n';
    for (int d = 0; d < depth; ++d) out += indent;
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (inString) {
      out += c;
      // Copying the escaped byte at once keeps an escaped quote from ending the string, so
      // brackets and commas inside strings are never laid out.
      if (c == '\\' && i + 1 < compact.size()) {
        out += compact[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        // Empty objects and lists stay on one line, as Go writes them.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':': out += ": "; break;
      default: out += c;
    }
  }
  return out;
}

errors::Result<RawMessage> RawMessage::FromJSON(std::string_view text) {
  // The parsed tree only validates and is then dropped; the stored text is the compacted input.
  // Empty or blank text fails as end of input, so this never yields an empty RawMessage.
  auto node = json::Parse(text);
  if (!node) return node.error();
  return RawAccess::Make(compact(text));
}

namespace json {

errors::Result<Node> Parse(std::string_view input) { return Parser(input).Run(); }

errors::Error Mismatch(const Node& n, const Path& p, std::string_view type) {
  std::string text = "json: cannot unmarshal ";
  text += kindName(n);
  // At the root the text says value of type X; below it, field and the joined path, with the
  // member codec's name such as list or map as the type.
  if (p.parent == nullptr) {
    text += " into value of type ";
  } else {
    text += " into field ";
    text += pathText(p);
    text += " of type ";
  }
  text += type;
  return errors::Error::Wrapping(std::move(text), ErrJSONType);
}

errors::Error Invalid(const Path& p, std::string_view type) {
  std::string text = "json: invalid ";
  text += type;
  if (p.parent != nullptr) {
    text += " in field ";
    text += pathText(p);
  }
  return errors::Error::Wrapping(std::move(text), ErrJSONType);
}

// --- string
std::string_view Codec<std::string>::Name() { return "string"; }
void Codec<std::string>::Write(std::string& out, const std::string& v) { AppendJSONString(out, v); }
errors::Error Codec<std::string>::Read(const Node& n, std::string& v, const Path& p) {
  if (n.kind == Node::Kind::Null) return {};
  if (n.kind != Node::Kind::String) return Mismatch(n, p, Name());
  v = n.text;
  return {};
}
bool Codec<std::string>::Empty(const std::string& v) { return v.empty(); }

// --- bool
std::string_view Codec<bool>::Name() { return "bool"; }
void Codec<bool>::Write(std::string& out, const bool& v) { out += v ? "true" : "false"; }
errors::Error Codec<bool>::Read(const Node& n, bool& v, const Path& p) {
  if (n.kind == Node::Kind::Null) return {};
  if (n.kind != Node::Kind::True && n.kind != Node::Kind::False) return Mismatch(n, p, Name());
  v = n.kind == Node::Kind::True;
  return {};
}
bool Codec<bool>::Empty(const bool& v) { return !v; }

// --- integers
template <class I>
errors::Error readInteger(const Node& n, I& v, const Path& p, std::string_view name) {
  if (n.kind == Node::Kind::Null) return {};
  // Integers are parsed into a local first, so on any failure v keeps its old value;
  // 9223372036854775808 into int64 or -1 into uint64 fails in from_chars and is reported as a
  // mismatch.
  if (n.kind != Node::Kind::Number || !isIntegerLiteral(n.raw)) return Mismatch(n, p, name);
  I out{};
  const auto [end, ec] = std::from_chars(n.raw.data(), n.raw.data() + n.raw.size(), out);
  if (ec != std::errc() || end != n.raw.data() + n.raw.size()) return Mismatch(n, p, name);
  v = out;
  return {};
}

std::string_view Codec<std::int64_t>::Name() { return "int64"; }
void Codec<std::int64_t>::Write(std::string& out, const std::int64_t& v) { out += std::to_string(v); }
errors::Error Codec<std::int64_t>::Read(const Node& n, std::int64_t& v, const Path& p) {
  return readInteger(n, v, p, Name());
}
bool Codec<std::int64_t>::Empty(const std::int64_t& v) { return v == 0; }

std::string_view Codec<std::uint64_t>::Name() { return "uint64"; }
void Codec<std::uint64_t>::Write(std::string& out, const std::uint64_t& v) { out += std::to_string(v); }
errors::Error Codec<std::uint64_t>::Read(const Node& n, std::uint64_t& v, const Path& p) {
  return readInteger(n, v, p, Name());
}
bool Codec<std::uint64_t>::Empty(const std::uint64_t& v) { return v == 0; }

// --- float64
std::string_view Codec<double>::Name() { return "float64"; }
void Codec<double>::Write(std::string& out, const double& v) { out += FormatFloat(v); }
errors::Error Codec<double>::Read(const Node& n, double& v, const Path& p) {
  if (n.kind == Node::Kind::Null) return {};
  double out = 0;
  // A number too large for a double, such as 1e400, is refused with the mismatch text; one too
  // small reads as zero.
  if (n.kind != Node::Kind::Number || !parseFloat(n.raw, out)) return Mismatch(n, p, Name());
  v = out;
  return {};
}
bool Codec<double>::Empty(const double& v) { return v == 0; }

// --- raw JSON
std::string_view Codec<RawMessage>::Name() { return "raw JSON"; }
void Codec<RawMessage>::Write(std::string& out, const RawMessage& v) {
  // Relies on the RawMessage invariant that the held text is valid compact JSON; it is spliced in
  // without a check.
  out += v.empty() ? std::string_view("null") : std::string_view(v.Text());
}
errors::Error Codec<RawMessage>::Read(const Node& n, RawMessage& v, const Path&) {
  // Every kind is accepted and a JSON null is stored as the text null, so a member sent as null is
  // not empty, unlike one left out; this reader never fails.
  v = RawAccess::Make(compact(n.raw));
  return {};
}
bool Codec<RawMessage>::Empty(const RawMessage& v) { return v.empty(); }

// --- timestamps
std::string_view Codec<Time>::Name() { return "timestamp"; }
void Codec<Time>::Write(std::string& out, const Time& v) { AppendJSONString(out, v.Format()); }
errors::Error Codec<Time>::Read(const Node& n, Time& v, const Path& p) {
  if (n.kind == Node::Kind::Null) return {};
  if (n.kind != Node::Kind::String) return Mismatch(n, p, Name());
  auto t = Time::Parse(n.text);
  // A string that Time::Parse refuses is reported with the invalid text, not the mismatch text.
  if (!t) return Invalid(p, Name());
  v = *t;
  return {};
}

template struct Codec<errors::ErrorEnvelope>;

}  // namespace json
}  // namespace brinwex::types
