// Finds the coding agents on this machine: Claude Code and Codex CLI (which
// the managed shell block can wrap) and Cursor (reported only). Every host
// fact comes in through Env, so detection itself touches nothing; it never
// fails, a failed probe simply finds nothing.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/env.hpp"
#include "core/errors/error.hpp"

namespace brinwex::harness {

// An agent: "claude-code", "codex", "cursor".
using Kind = std::string;
// How an installed agent was found: "path" or "config"; empty when not found.
using Source = std::string;

inline constexpr char KindClaudeCode[] = "claude-code";
inline constexpr char KindCodex[] = "codex";
inline constexpr char KindCursor[] = "cursor";
inline constexpr char SourcePath[] = "path";
inline constexpr char SourceConfig[] = "config";

// Host facts and probes. Any function may be empty: an empty LookPath or
// Exists finds nothing, an empty Getenv yields "".
struct Env {
  std::string GOOS;
  std::string Home;
  std::function<errors::Result<std::string>(const std::string&)> LookPath;
  std::function<bool(const std::string&)> Exists;
  std::function<std::string(const std::string&)> Getenv;

  // (path, true) when LookPath is present, succeeds and yields a non-empty path.
  std::pair<std::string, bool> lookPath(const std::string& name) const;
  // The first non-empty candidate that Exists reports; "" when none.
  std::string firstExisting(const std::vector<std::string>& candidates) const;
  // Getenv(name), or "" when Getenv is absent.
  std::string getenv(const std::string& name) const;
};

struct Detection {
  harness::Kind Kind;
  std::string Title;
  bool Installed = false;
  bool Wrappable = false;
  harness::Source Source;
  std::string Detail;
};

// Always three detections: Claude Code, Codex CLI, Cursor.
std::vector<Detection> Detect(const Env& env);
Detection detectClaude(const Env& env);
Detection detectCodex(const Env& env);
Detection detectCursor(const Env& env);

// Cursor's one configuration candidate for env.GOOS.
std::vector<std::string> cursorConfigCandidates(const Env& env);

// The real host: GOOS "darwin", HOME of vars (empty when unknown), the
// search of its PATH, pathExists and its variables (the process's own by
// default).
Env RealEnv(const base::Env& vars = base::Env::Process());

// False for ""; else whether stat (following links) succeeds.
bool pathExists(const std::string& path);

}  // namespace brinwex::harness
