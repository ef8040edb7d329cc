#include "ui/logs/leading_time.hpp"

namespace brinwex::logs::internal {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text of the top-level "ts" string member of the JSON object obj
// ("{" ... "}"), found without decoding the rest; false when it is not
// there or cannot be told apart this way.
bool jsonTime(std::string_view obj, std::string_view& text) {
  constexpr std::string_view kKey = R"("ts")";
  for (std::size_t from = 1;;) {
    const std::size_t at = obj.find(kKey, from);
    if (at == std::string_view::npos) return false;
    from = at + 1;
    // An escaped quote is inside a string.
    std::size_t slashes = 0;
    while (at - slashes > 0 && obj[at - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 != 0) continue;
    std::size_t i = at + kKey.size();
    while (i < obj.size() && isSpace(obj[i])) ++i;
    if (i == obj.size() || obj[i] != ':') continue;  // a string value "ts"
    // A key: of this object only when nothing before it opens another.
    const std::string_view before = obj.substr(1, at - 1);
    if (before.find('{') != std::string_view::npos || before.find('[') != std::string_view::npos) return false;
    ++i;
    while (i < obj.size() && isSpace(obj[i])) ++i;
    if (i == obj.size() || obj[i] != '"') return false;
    const std::size_t close = obj.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    text = obj.substr(i + 1, close - i - 1);
    return true;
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
