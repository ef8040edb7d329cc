// config.toml: the configuration file in memory (Snapshot), its defaults,
// loading with in-memory repairs, the fixed-order TOML writer and atomic
// saving. Used by status, on/off, the launchers, debug and the daemon group.
// Failures are values: a corrupt file is an "ErrConfigCorrupt" envelope.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace brinwex::config {

// The file's name inside the configuration directory.
inline constexpr std::string_view FileName = "config.toml";
// The one schema version this build reads and writes.
inline constexpr int64_t CurrentSchemaVersion = 1;

struct UISnapshot {
  std::string LastActiveTab;    // "last_active_tab"
  std::string LastStatsWindow;  // "last_stats_window"
  bool operator==(const UISnapshot&) const = default;
};

struct ProxySnapshot {
  int64_t ListenPort = 0;         // "listen_port"
  int64_t CacheStaleAfterMs = 0;  // "cache_stale_after_ms"
  std::string Intercept;          // "intercept", left out when empty
  bool operator==(const ProxySnapshot&) const = default;
};

struct DaemonSnapshot {
  bool WatchdogEnabled = false;  // "watchdog_enabled"
  bool operator==(const DaemonSnapshot&) const = default;
};

// One engine setting of any TOML type, kept as its TOML text ("true", "3",
// "\"x\"", "[1, 2]", "{ a = 1 }") so it is written back as it was read.
struct TOMLValue {
  std::string Text;
  bool operator==(const TOMLValue&) const = default;
};

struct AgentToggles {
  // "engines": engine id → on. Absent (no engines table) differs from an
  // empty table; both are left out of the file.
  std::optional<std::map<std::string, bool>> Engines;
  bool EnginesDisabled = false;  // "engines_disabled", left out when false
  // "engine_overrides": engine id → setting name → value; left out when empty.
  std::map<std::string, std::map<std::string, TOMLValue>> EngineOverrides;
  bool operator==(const AgentToggles&) const = default;
};

struct Snapshot {
  int64_t SchemaVersion = 0;  // "schema_version"
  UISnapshot UI;              // [ui]
  ProxySnapshot Proxy;        // [proxy]
  DaemonSnapshot Daemon;      // [daemon]
  // [agents.<id>], in ascending byte order of the ids; left out when empty.
  std::map<std::string, AgentToggles> Agents;
  // Where the snapshot was read from; never written.
  std::string LoadedFrom;
  // Never set by brinwex; never written.
  std::optional<std::chrono::system_clock::time_point> LoadedAt;

  // The file's bytes in the fixed key order: schema_version, [ui],
  // [proxy], [daemon], then per agent [agents.<id>] (engines_disabled),
  // [agents.<id>.engines] and [agents.<id>.engine_overrides.<engine>].
  errors::Result<std::string> MarshalTOML() const;

  // Sets Agents[agent].Engines[engine] = on, creating the map and the
  // agent's engines table when absent and keeping its other members.
  void SetToggle(const std::string& agent, const std::string& engine, bool on);

  bool operator==(const Snapshot&) const = default;
};

// Schema 1, tab "dashboard", window "today", listen port 0, cache stale
// after 3000 ms, no intercept, watchdog on, agent "claude-code" with
// engine "compressor" on.
Snapshot Default();

// Reads path. A missing file gives Default() (LoadedFrom set) and no error;
// another read failure "config: read %q: <cause>"; invalid TOML, a wrong
// value type for a known key or another schema version an "ErrConfigCorrupt"
// envelope. A loaded snapshot is repaired in memory (empty tab/window and
// cache time defaulted, "stats" tab → "sessions", watchdog as described in
// load.cpp) and nothing is written back.
errors::Result<Snapshot> Load(const std::string& path);

// Load's reading of the file's bytes raw, as read from path.
errors::Result<Snapshot> LoadText(std::string_view raw, const std::string& path);

// Replaces path atomically with snap.MarshalTOML(): temporary
// "config.toml.<random>.tmp" beside it, write, fsync, close, chmod 0644,
// rename, fsync of the directory. On failure the old file is untouched and
// the temporary file removed.
errors::Error Save(const std::string& path, const Snapshot& snap);

// Interception mode: a non-blank override (BRINWEX_INTERCEPT) decides alone,
// else a non-blank proxy "intercept"; each means on only when it equals
// "mitm" ignoring case. Both blank: on.
bool ResolveInterceptMITM(std::string_view override_value, const Snapshot& snap);

// True when the raw file holds a line that is exactly "[daemon]" (LF line
// ends, no blanks, no comment).
bool hasDaemonSection(std::string_view raw);

}  // namespace brinwex::config
