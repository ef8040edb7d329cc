// The pieces of `brinwex debug`: the service probe, the credentials state
// word, the tail of "brinwex-tui.log" and the report's colouring. Nothing
// here fails the command; each piece turns its failure into report text.
#pragma once

#include <string>
#include <vector>

#include "core/base/env.hpp"
#include "core/base/file.hpp"
#include "core/errors/error.hpp"

namespace brinwex::cli {

// "ok (uptime_s=N)", or "error: " and the failure, from a "ping" on a
// fresh connection under a 2 s deadline to the socket env leads to.
std::string probeDaemon(const base::Env& env = base::Env::Process());

// "present", "missing", "expired" or "unreadable", judged by the error's
// code (never its text, which holds the path), for the credentials file
// env points to.
std::string readAuthState(const base::Env& env = base::Env::Process());

struct LogTail {
  std::vector<std::string> lines;  // oldest first
  errors::Error err;               // why the log could not be read
};

// At most the last n lines of the file's last 256 KiB (a partial first
// line of that window dropped). No file: no lines, no error.
LogTail readLastLogLines(const std::string& path, size_t n);

// Colour only on a terminal, and only when the theme allows it (NO_COLOR
// of env).
bool debugColored(const base::File& out, const base::Env& env = base::Env::Process());

// The report as written: unchanged without colour; with colour a title
// line, keys, values and the log section styled from the theme.
std::string styleDebug(const std::string& report, bool colour);

}  // namespace brinwex::cli
