/*
 * Go-style text forms for messages and flags. Quote reads the string one UTF-8 sequence at a time
 * through DecodeRune (utf8proc). It writes named escapes for control characters, the backslash and
 * the quote, and passes printable code points through as their own bytes. Every other code point
 * goes to EscapeRune, and each invalid byte becomes \xNN on its own. FormatDuration and
 * ParseDuration convert between nanoseconds and Go's duration text, with FmtFrac writing the
 * fractional digits. TrimSpace, ToLowerASCII and HexDigit look at ASCII bytes only.
 */
#include "core/base/text.hpp"

#include <utf8proc.h>

#include <cstdio>

namespace brinwex::base {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length,
// or -1 with length 1 for an invalid byte.
std::pair<int32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // utf8proc_iterate returns a negative code on a bad sequence; moving on by one byte lets Quote
  // escape each bad byte separately.
  if (n <= 0) return {-1, 1};
  return {cp, static_cast<size_t>(n)};
}

}  // namespace

bool IsPrint(char32_t r) {
  if (r == U' ') return true;
  // Space is the only printable code point below 0x20 or at DEL; after that, letters, marks,
  // numbers, punctuation and symbols print, while separators, control, format, private-use and
  // unassigned code points do not.
  if (r < 0x20 || r == 0x7f) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    // clang-format off
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
      // clang-format on
  }
}

std::string EscapeRune(char32_t r) {
  // 16 bytes hold the longest form, backslash, U and eight hex digits, plus the terminator.
  char buf[16];
  if (r < 0x80) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
  }
  return buf;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s, i);
    if (r < 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      i += 1;
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (IsPrint(static_cast<char32_t>(r))) {
          // The original bytes are copied, so a printable code point comes out exactly as it went
          // in.
          out.append(s.substr(i, n));
        } else {
          out += EscapeRune(static_cast<char32_t>(r));
        }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

namespace {

// Writes v/10^prec with trailing fractional zeros removed, as Go's fmtFrac.
std::string FmtFrac(uint64_t& v, int prec) {
  std::string digits;
  bool print = false;
  // Digits are taken from the low end, and output starts at the first non-zero one, so trailing
  // zeros drop but inner ones stay. For example, v=1050 with prec 3 gives ".05" and leaves v=1,
  // which makes "1.05µs".
  for (int i = 0; i < prec; i++) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) digits.insert(digits.begin(), '.');
  return digits;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  bool neg = ns < 0;
  // Negating through ns+1 avoids signed overflow: the minimum int64 gives 2^63-1, plus one, 2^63
  // as unsigned.
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    // Less than one second: a smaller unit, e.g. "1.2ms".
    if (u == 0) return "0s";
    int prec;
    const char* unit;
    if (u < 1000ULL) {
      prec = 0;
      unit = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "µs";
    } else {
      prec = 6;
      unit = "ms";
    }
    // FmtFrac divides u by 10^prec in place, so u then holds the whole part. For example,
    // 1,200,000 ns with prec 6 gives ".2" and u=1, which makes "1.2ms".
    std::string frac = FmtFrac(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    // For example, 300,000,000,000 ns has an all-zero fraction, leaving u=300. That is 0 seconds
    // and 5 minutes, so the result is "5m0s".
    std::string frac = FmtFrac(u, 9);
    uint64_t secs = u % 60;
    u /= 60;
    out = std::to_string(secs) + frac + "s";
    if (u > 0) {
      uint64_t mins = u % 60;
      u /= 60;
      out = std::to_string(mins) + "m" + out;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view orig) {
  auto invalid = [&] { return errors::Error::New("time: invalid duration " + Quote(orig)); };
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare zero needs no unit, even with a sign; only the empty string after a sign is rejected.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  // 2^63 is allowed while summing because -2^63 is a valid result; a positive total that large is
  // refused at the end.
  const uint64_t kMax = 1ULL << 63;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    uint64_t v = 0;
    size_t pl = s.size();
    bool overflow = false;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      // Once set, overflow stays set, so a v that has wrapped is never used.
      if (v > (kMax - 1) / 10) overflow = true;
      v = v * 10 + static_cast<uint64_t>(s[0] - '0');
      if (v > kMax) overflow = true;
      s.remove_prefix(1);
    }
    if (overflow) return invalid();
    bool pre = pl != s.size();
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t pl2 = s.size();
      while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
        // Fraction digits that no longer fit are still read, but neither they nor scale count, so
        // extra precision is just truncated.
        if (f <= (kMax - 1) / 10) {
          f = f * 10 + static_cast<uint64_t>(s[0] - '0');
          scale *= 10;
        }
        s.remove_prefix(1);
      }
      post = pl2 != s.size();
    }
    if (!pre && !post) return invalid();
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) i++;
    if (i == 0) return errors::Error::New("time: missing unit in duration " + Quote(orig));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit;
    // clang-format off
    if (u == "ns") unit = 1;
    else if (u == "us" || u == "\xc2\xb5s" || u == "\xce\xbcs") unit = 1000;
    else if (u == "ms") unit = 1000000;
    else if (u == "s") unit = 1000000000ULL;
    else if (u == "m") unit = 60ULL * 1000000000ULL;
    else if (u == "h") unit = 3600ULL * 1000000000ULL;
    else return errors::Error::New("time: unknown unit " + Quote(u) + " in duration " + Quote(orig));
    // clang-format on
    if (v > kMax / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // For example, "1.5h" gives v=1, f=5, scale=10, so 3,600,000,000,000 + 5×360,000,000,000 =
      // 5,400,000,000,000 ns.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMax) return invalid();
    }
    total += v;
    if (total > kMax) return invalid();
  }
  // Subtracting one before negating keeps a total of 2^63 in range, so it becomes the minimum
  // int64.
  if (neg) return std::chrono::nanoseconds(-static_cast<int64_t>(total - 1) - 1);
  if (total > kMax - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

std::string TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  size_t b = 0, e = s.size();
  while (b < e && space(s[b])) b++;
  while (e > b && space(s[e - 1])) e--;
  // Input that is all white space gives an empty string.
  return std::string(s.substr(b, e - b));
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace brinwex::base
