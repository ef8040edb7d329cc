#include "ui/logs/leading_time.hpp"

#include <string.h>

namespace brinwex::logs::internal {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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
  std::size_t end = obj.size();
  for (int quotes = 0; quotes < 12 && end > 4; ++quotes) {
    const void* q = ::memrchr(obj.data(), '"', end);
    if (q == nullptr) break;
    const std::size_t at = std::size_t(static_cast<const char*>(q) - obj.data());
    if (at >= 3 && obj.substr(at - 3, 4) == kKey) {
      if (keyAt(obj, at - 3, text, stop)) return true;
      if (stop) return false;
    }
    end = at;
  }
  for (std::size_t from = 1;;) {
    const std::size_t at = obj.find(kKey, from);
    if (at == std::string_view::npos) return false;
    if (keyAt(obj, at, text, stop)) return true;
    if (stop) return false;
    from = at + 1;
  }
}

}  // namespace

bool leadingTime(std::string_view line, TimeReader& times, types::Time& out) {
  std::string_view text;
  if (!line.empty() && line.front() >= '0' && line.front() <= '9') {
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos || line.find(' ', first + 1) == std::string_view::npos) return false;
    text = line.substr(0, first);
  } else {
    std::string_view obj = line;
    while (!obj.empty() && isSpace(obj.front())) obj.remove_prefix(1);
    while (!obj.empty() && isSpace(obj.back())) obj.remove_suffix(1);
    if (obj.size() < 2 || obj.front() != '{' || obj.back() != '}') return false;
    if (!jsonTime(obj, text)) return false;
  }
  const auto t = times.Read(text);
  if (!t || t->IsZero()) return false;
  out = *t;
  return true;
}

}  // namespace brinwex::logs::internal
