#include "ui/logs/leading_time.hpp"

#include <string.h>

#include <cstdint>
#include <cstring>

namespace brinwex::logs::internal {

namespace {

// Unix seconds of the zero time, 0001-01-01T00:00:00Z.
constexpr std::int64_t kZeroUnix = -62135596800;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Sixteen bytes at a time, as GCC and Clang both write vectors (SSE2 on
// x86-64, NEON on arm64).
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

Bytes16 load16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The last '"' in s[0, n), or nullptr (memrchr is a GNU extension).
const char* lastQuote(const char* s, std::size_t n) {
  for (; n >= 16; n -= 16) {
    const auto hit = load16(s + n - 16) == '"';
    std::uint64_t halves[2];
    std::memcpy(halves, &hit, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    for (std::size_t k = 16; k-- > 0;) {
      if (hit[k] != 0) return s + n - 16 + k;
    }
  }
  while (n > 0) {
    if (s[--n] == '"') return s + n;
  }
  return nullptr;
}

// Where `"ts"` first occurs in obj from `from` on, or npos. Sixteen places
// are tried at once: a plain search costs more than the rest of the line's
// reading.
std::size_t findKey(std::string_view obj, std::size_t from) {
  const char* p = obj.data();
  const std::size_t n = obj.size();
  std::size_t i = from;
  for (; i + 19 <= n; i += 16) {
    // '"' then 't' marks a candidate: few keys begin so.
    const auto hit = (load16(p + i) == '"') & (load16(p + i + 1) == 't');
    std::uint64_t halves[2];
    std::memcpy(halves, &hit, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    for (std::size_t k = 0; k < 16; ++k) {
      if (hit[k] != 0 && p[i + k + 2] == 's' && p[i + k + 3] == '"') return i + k;
    }
  }
  for (; i + 4 <= n; ++i) {
    if (p[i] == '"' && p[i + 1] == 't' && p[i + 2] == 's' && p[i + 3] == '"') return i;
  }
  return std::string_view::npos;
}

// Whether obj[at, at + 4) is a "ts" key of the object obj ("{" ... "}"):
// its opening quote not escaped, a ":" after it, and nothing before it
// that opens another object or array; false otherwise, with `stop` set
// when no other "ts" can be told apart this way either. text: its value.
bool keyAt(std::string_view obj, std::size_t at, std::string_view& text, bool& stop) {
  // An escaped quote is inside a string.
  std::size_t slashes = 0;
  while (at - slashes > 0 && obj[at - slashes - 1] == '\\') ++slashes;
  if (slashes % 2 != 0) return false;
  std::size_t i = at + 4;
  while (i < obj.size() && isSpace(obj[i])) ++i;
  if (i == obj.size() || obj[i] != ':') return false;  // a string value "ts"
  // A key: of this object only when nothing before it opens another.
  const std::string_view before = obj.substr(1, at - 1);
  if (before.find('{') != std::string_view::npos || before.find('[') != std::string_view::npos) {
    stop = true;
    return false;
  }
  ++i;
  while (i < obj.size() && isSpace(obj[i])) ++i;
  const std::size_t close = i < obj.size() && obj[i] == '"' ? obj.find('"', i + 1) : std::string_view::npos;
  if (close == std::string_view::npos) {
    stop = true;
    return false;
  }
  text = obj.substr(i + 1, close - i - 1);
  return true;
}

// The text of a top-level "ts" string member of the JSON object obj ("{"
// ... "}"), found without decoding the rest; false when there is none or
// it cannot be told apart this way. The service writes "ts" first or last:
// the first member and the last few quotes are looked at first, then the
// line from the start.
bool jsonTime(std::string_view obj, std::string_view& text) {
  constexpr std::string_view kKey = R"("ts")";
  bool stop = false;
  // The first member.
  std::size_t head = 1;
  while (head < obj.size() && isSpace(obj[head])) ++head;
  if (obj.substr(head, 4) == kKey) {
    if (keyAt(obj, head, text, stop)) return true;
    if (stop) return false;
  }
  // From the end: the closing quote of a key, for the last few members.
  // 1: found, 0: none can be, -1: undecided.
  const auto fromEnd = [&](int maxQuotes) {
    std::size_t end = obj.size();
    for (int quotes = 0; quotes < maxQuotes && end > 4; ++quotes) {
      const char* q = lastQuote(obj.data(), end);
      if (q == nullptr) break;
      const std::size_t at = std::size_t(q - obj.data());
      if (at >= 3 && obj.substr(at - 3, 4) == kKey) {
        if (keyAt(obj, at - 3, text, stop)) return 1;
        if (stop) return 0;
      }
      end = at;
    }
    return -1;
  };
  // The last member (its value's two quotes and the key's closing one).
  if (const int r = fromEnd(3); r >= 0) return r == 1;
  // Most other lines name "ts" once: then every way below looks at that one.
  const std::size_t first = findKey(obj, 1);
  if (first == std::string_view::npos) return false;
  if (findKey(obj, first + 1) == std::string_view::npos) return keyAt(obj, first, text, stop);
  if (const int r = fromEnd(12); r >= 0) return r == 1;
  for (std::size_t from = 1;;) {
    const std::size_t at = obj.find(kKey, from);
    if (at == std::string_view::npos) return false;
    if (keyAt(obj, at, text, stop)) return true;
    if (stop) return false;
    from = at + 1;
  }
}

}  // namespace

bool leadingUnix(std::string_view line, TimeReader& times, std::int64_t& sec, std::int32_t& nsec) {
  std::string_view text;
  const char* p = line.data();
  const std::size_t n = line.size();
  if (n > 0 && p[0] >= '0' && p[0] <= '9') {
    if (times.TextLineUnix(line, sec, nsec)) return true;
    const void* sp = std::memchr(p, ' ', n);
    if (sp == nullptr) return false;
    const std::size_t first = std::size_t(static_cast<const char*>(sp) - p);
    std::size_t i = first + 1;
    while (i < n && p[i] != ' ') ++i;
    if (i == n) return false;
    text = line.substr(0, first);
  } else {
    std::size_t b = 0, e = n;
    while (b < e && isSpace(p[b])) ++b;
    while (e > b && isSpace(p[e - 1])) --e;
    if (e - b < 2 || p[b] != '{' || p[e - 1] != '}') return false;
    if (!jsonTime(line.substr(b, e - b), text)) return false;
  }
  if (!times.ReadUnix(text, sec, nsec)) return false;
  // The zero time: parseLine stamps the line with the moment of the read.
  return sec != kZeroUnix || nsec != 0;
}

bool leadingTime(std::string_view line, TimeReader& times, types::Time& out) {
  std::int64_t sec = 0;
  std::int32_t nsec = 0;
  if (!leadingUnix(line, times, sec, nsec)) return false;
  out = types::Time::Unix(sec, nsec);
  return true;
}

}  // namespace brinwex::logs::internal
