// The dashboard logger's JSON line format: one object per record with
// "ts", "level" and "message" first, then the bound and the record's
// attributes in their order (groups as nested objects). Zero-valued
// members that carry no information are left out (see AppendTopLevelAttr).
// Keys and values are written by the one encoder (types::json's codecs,
// strings in its log style); only the line's shape is the logger's own.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/logging/logger.hpp"

namespace brinwex::logging {

// UTC, RFC 3339 with up to nine fractional digits, trailing zeros (and a
// bare ".") removed: "2026-01-02T03:04:05.5Z".
std::string FormatTimestamp(std::chrono::system_clock::time_point t);

// s as a JSON string: quotes, backslashes and control characters escaped,
// invalid UTF-8 as \ufffd, U+2028/U+2029 escaped; "<", ">" and "&" kept
// (the one encoder's log style).
void AppendJSONString(std::string& out, std::string_view s);

// Appends `,"key":value` for a top-level attribute after the line's own
// rewriting: "time" becomes "ts" (a time value in UTC), "msg" becomes
// "message"; "tool", "source" and "session_id" are left out when empty,
// "latency_ms" and "tokens_used" when the integer 0, "cost_usd" when 0.0.
// Group members are written as they are. Empty groups are left out, groups
// with an empty key are written inline.
void AppendTopLevelAttr(std::string& out, const Attr& a);

// The whole line, "\n" included; bound holds pre-rendered attributes.
std::string FormatJSONLine(const Record& r, std::string_view bound);

}  // namespace brinwex::logging
