// Reading the lines of "brinwexd.log": parseLine and levelFromToken.
#include <cctype>

#include "ui/logs/entry.hpp"
#include "ui/logs/fastjson.hpp"

namespace brinwex::logs {
namespace {

// Length of the white-space character (Unicode White_Space, as Go's
// unicode.IsSpace) at the start of s, or 0.
std::size_t spaceAt(std::string_view s) {
  const auto u = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  const unsigned char c = u(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && s.size() >= 2 && (u(1) == 0x85 || u(1) == 0xA0)) return 2;
  // The three-byte checks below read s[1] and s[2], so shorter input stops here.
  if (s.size() < 3) return 0;
  if (c == 0xE1 && u(1) == 0x9A && u(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && u(1) == 0x80 && (u(2) <= 0x8A || u(2) == 0xA8 || u(2) == 0xA9 || u(2) == 0xAF)) return 3;
  if (c == 0xE2 && u(1) == 0x81 && u(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && u(1) == 0x80 && u(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (std::size_t n = spaceAt(s)) s.remove_prefix(n);
  // Each round tries the last 1, 2 and 3 bytes, so a multi-byte space goes as a whole: for
  // "a\xC2\xA0" one byte fails and two bytes match, leaving "a".
  while (!s.empty()) {
    std::size_t cut = 0;
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (spaceAt(s.substr(s.size() - n)) == n) {
        cut = n;
        break;
      }
    }
    if (cut == 0) break;
    s.remove_suffix(cut);
  }
  return s;
}

// The entry for a line with no structure: stamped with the read time, info level, default source.
Entry plain(std::string_view message, const types::Time& now) {
  Entry e;
  e.Timestamp = now;
  e.Level = LevelInfo;
  e.Source = kDefaultSource;
  e.Message = message;
  return e;
}

}  // namespace

// Brackets are stripped and case ignored: "[warn]" becomes "WARN" and gives LevelWarn; any unknown
// token gives info.
Level levelFromToken(std::string_view token) {
  while (!token.empty() && (token.front() == '[' || token.front() == ']')) token.remove_prefix(1);
  while (!token.empty() && (token.back() == '[' || token.back() == ']')) token.remove_suffix(1);
  std::string up(token);
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (up == "DEBUG") return Level(LevelDebug);
  if (up == "ERROR" || up == "ERR") return Level(LevelError);
  if (up == "WARN" || up == "WARNING") return Level(LevelWarn);
  if (up == "SUCCESS" || up == "OK") return Level(LevelSuccess);
  return Level(LevelInfo);
}

Entry parseLine(std::string_view line, const types::Time& now) {
  const std::string_view trimmed = trimSpace(line);
  // A blank line is kept as an entry with an empty message, not dropped.
  if (trimmed.empty()) return plain("", now);
  if (trimmed.front() == '{') {
    Entry e;
    // The common flat line takes the fast path; everything else, and every
    // line it declines, the full JSON codec.
    bool decoded = internal::decodeEntryFast(trimmed, e);
    if (!decoded) {
      // The fast decoder may have filled fields before declining, so e is reset before the full
      // codec; DecodeInto returns an error, hence the negation.
      e = Entry();
      decoded = !types::DecodeInto(trimmed, e);
    }
    if (decoded) {
      if (e.Timestamp.IsZero()) e.Timestamp = now;
      if (e.Source.empty()) e.Source = kDefaultSource;
      if (e.Level.empty()) e.Level = LevelInfo;
      return e;
    }
  }
  // Otherwise "<time> <level> <message>", split on the untrimmed line: "T WARN disk full" keeps
  // the read time (T does not parse), level WARN, message "disk full". Fewer than two spaces keeps
  // the whole line as the message.
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return plain(line, now);
  Entry e = plain(line.substr(second + 1), now);
  if (auto ts = types::Time::Parse(line.substr(0, first))) e.Timestamp = *ts;
  e.Level = levelFromToken(line.substr(first + 1, second - first - 1));
  return e;
}

// Stamps lines without a time with the current time.
Entry parseLine(std::string_view line) { return parseLine(line, types::Time::Now()); }

}  // namespace brinwex::logs
