/*
 * Holds the default snapshot, the per-agent engine toggle setter, the choice of intercept mode,
 * and a text test for a [daemon] table.
 */
#include <cctype>

#include "core/config/config.hpp"

namespace brinwex::config {

Snapshot Default() {
  Snapshot s;
  s.SchemaVersion = CurrentSchemaVersion;
  s.UI.LastActiveTab = "dashboard";
  s.UI.LastStatsWindow = "today";
  s.Proxy.ListenPort = 0;
  s.Proxy.CacheStaleAfterMs = 3000;
  s.Daemon.WatchdogEnabled = true;
  // A present map, even a single entry, makes MarshalTOML write an [agents.claude-code.engines]
  // table.
  s.Agents["claude-code"].Engines = std::map<std::string, bool>{{"compressor", true}};
  return s;
}

void Snapshot::SetToggle(const std::string& agent, const std::string& engine, bool on) {
  AgentToggles& entry = Agents[agent];
  // An agent without a map first gets an empty one, so a single toggle creates it.
  if (!entry.Engines) entry.Engines.emplace();
  (*entry.Engines)[engine] = on;
}

namespace {

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool IsMITM(std::string_view s) {
  static constexpr std::string_view mitm = "mitm";
  if (s.size() != mitm.size()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != mitm[i]) return false;
  }
  return true;
}

}  // namespace

// A non-blank override wins, else the file's value, else MITM. With override " Mitm " the result
// is true; with an empty override and Intercept "off" it is false.
bool ResolveInterceptMITM(std::string_view override_value, const Snapshot& snap) {
  std::string_view o = TrimSpace(override_value);
  if (!o.empty()) return IsMITM(o);
  std::string_view f = TrimSpace(snap.Proxy.Intercept);
  if (f.empty()) return true;
  return IsMITM(f);
}

// Matches "[daemon]" only as a whole line of exactly that text, ended by "\n" or by the end of
// raw.
bool hasDaemonSection(std::string_view raw) {
  static constexpr std::string_view header = "[daemon]";
  if (raw == header) return true;
  if (raw.find("\n[daemon]\n") != std::string_view::npos) return true;
  // The size check keeps the suffix substr from underflowing.
  if (raw.size() > header.size()) {
    if (raw.substr(0, header.size() + 1) == "[daemon]\n") return true;
    if (raw.substr(raw.size() - header.size() - 1) == "\n[daemon]") return true;
  }
  return false;
}

}  // namespace brinwex::config
