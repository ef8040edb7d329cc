// Entries of the service's log file "brinwexd.log" and how its lines are
// read: JSON lines, or the older "time level message" text lines. Used by
// the log viewer's model and its follower. Nothing here fails: a line that
// cannot be read as JSON is read as text, and a file that cannot be opened
// reads as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/errors/error.hpp"
#include "core/types/json.hpp"
#include "core/types/time.hpp"

namespace brinwex::logs {

// A severity as written in the log; the viewer knows the five below, any
// other value (letter case included) is shown as information.
using Level = std::string;
inline constexpr std::string_view LevelDebug = "DEBUG";
inline constexpr std::string_view LevelInfo = "INFO";
inline constexpr std::string_view LevelWarn = "WARN";
inline constexpr std::string_view LevelError = "ERROR";
inline constexpr std::string_view LevelSuccess = "SUCCESS";

// One log entry. Text fields hold the log's bytes as written: they pass
// through tui::Sanitize when they are drawn.
struct Entry {
  types::Time Timestamp;        // "ts"
  logs::Level Level;            // "level"
  std::string Message;          // "message"
  std::string Source;           // "source": the service, "engine:..", "tool:..", a host
  std::string SessionID;        // "session_id"
  std::string Tool;             // "tool"
  std::int64_t LatencyMS = 0;   // "latency_ms"
  std::int64_t TokensUsed = 0;  // "tokens_used"
  double CostUSD = 0;           // "cost_usd"
  bool operator==(const Entry&) const = default;
};

// The most entries the viewer keeps, newest first.
inline constexpr std::size_t kMaxEntries = 5000;
// The longest line read from the log, without its line feed.
inline constexpr std::size_t kMaxLineBytes = 1 << 20;

// The source given to entries that name none.
inline constexpr std::string_view kDefaultSource = "brinwexd";

// "[err]" -> "ERROR": strips "[" and "]" from both ends and upper-cases;
// DEBUG; ERROR/ERR; WARN/WARNING; SUCCESS/OK; anything else INFO.
Level levelFromToken(std::string_view token);

// One line of the log (without its line feed), stamped with now where the
// line gives no time:
//   - blank: INFO, source "brinwexd", empty message;
//   - trimmed line starting with "{": one JSON object of Entry's members
//     (others ignored); a missing or zero "ts" becomes now, an empty
//     "source" "brinwexd", an empty "level" "INFO"; other values as written;
//   - anything else, and JSON that does not decode: a text line split at
//     single spaces into at most three parts: "<RFC 3339 time> <level
//     token> <message with spaces>" (a time that does not parse is now);
//     fewer than three parts is an INFO message of the whole line.
Entry parseLine(std::string_view line, const types::Time& now);
// The same with the clock's reading.
Entry parseLine(std::string_view line);

// Newer first; among equal times the one given first (lower seq) first.
// The order of every list the viewer keeps.
inline bool newerFirst(const types::Time& a, std::size_t seqA, const types::Time& b, std::size_t seqB) {
  const int c = a.Compare(b);
  return c != 0 ? c > 0 : seqA < seqB;
}

// The first full read of the log: every complete line (ended by "\n", a
// "\r" before it dropped) through parseLine, and of those the `cap` newest,
// newest first (equal times in file order). Lines without a time of their
// own are stamped with the moment the read began. A line longer than
// kMaxLineBytes ends the reading (nothing after it is kept); a last line
// without its line feed is still being written and is left to the
// follower. The file is read from its end, and once `cap` entries are held
// a line older than all of them is passed over on the time it opens with,
// without building its entry (so a line that opens like a JSON entry counts
// with that time even when it does not decode). Memory stays
// bounded by the cap whatever the file's size. A file that cannot be opened
// gives no entries; so does anything but a regular file (never waited on: a
// FIFO at the path does not block), which is then also reported in
// *notRegular when given.
std::vector<Entry> readLogFile(const std::string& path, std::size_t cap = kMaxEntries,
                               errors::Error* notRegular = nullptr);

}  // namespace brinwex::logs

namespace brinwex::types {

template <>
struct JSONRecord<logs::Entry> {
  static constexpr std::string_view kName = "Entry";
  static constexpr auto Members() {
    using E = logs::Entry;
    return std::tuple{Field("ts", &E::Timestamp),
                      Field("level", &E::Level),
                      Field("message", &E::Message),
                      OmitEmpty("source", &E::Source),
                      OmitEmpty("session_id", &E::SessionID),
                      OmitEmpty("tool", &E::Tool),
                      OmitEmpty("latency_ms", &E::LatencyMS),
                      OmitEmpty("tokens_used", &E::TokensUsed),
                      OmitEmpty("cost_usd", &E::CostUSD)};
  }
};

}  // namespace brinwex::types
