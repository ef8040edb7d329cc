// The writer of config.toml. The key order is fixed (schema_version, [ui],
// [proxy], [daemon], [agents.<id>] tables in ascending byte order), so the
// text is built here rather than by a TOML library that sorts its tables.
#include <cstdio>

#include "core/config/config.hpp"
#include "core/config/toml_text.hpp"

namespace brinwex::config {

bool tomlBareKeyChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string tomlKey(std::string_view key) {
  bool bare = !key.empty();
  for (char c : key) {
    if (!tomlBareKeyChar(static_cast<unsigned char>(c))) bare = false;
  }
  return bare ? std::string(key) : tomlString(key);
}

std::string tomlString(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

errors::Result<std::string> Snapshot::MarshalTOML() const {
  std::string out;
  auto line = [&out](std::string_view key, const std::string& value) {
    out += key;
    out += " = ";
    out += value;
    out += '\n';
  };
  auto boolText = [](bool b) { return std::string(b ? "true" : "false"); };

  line("schema_version", std::to_string(SchemaVersion));

  out += "\n[ui]\n";
  line("last_active_tab", tomlString(UI.LastActiveTab));
  line("last_stats_window", tomlString(UI.LastStatsWindow));

  out += "\n[proxy]\n";
  line("listen_port", std::to_string(Proxy.ListenPort));
  line("cache_stale_after_ms", std::to_string(Proxy.CacheStaleAfterMs));
  if (!Proxy.Intercept.empty()) line("intercept", tomlString(Proxy.Intercept));

  out += "\n[daemon]\n";
  line("watchdog_enabled", boolText(Daemon.WatchdogEnabled));

  // One table per agent; its scalar (engines_disabled) sits under the
  // agent's own header, which TOML requires before the sub-tables, and the
  // header is left out when a sub-table already defines the agent. An empty
  // engines table is written as such: it reads back as an empty map, which
  // is not the same as no map.
  for (const auto& [id, agent] : Agents) {
    std::string head = "agents." + tomlKey(id);
    bool hasEngines = agent.Engines.has_value();
    if (agent.EnginesDisabled || (!hasEngines && agent.EngineOverrides.empty())) {
      out += "\n[" + head + "]\n";
      if (agent.EnginesDisabled) line("engines_disabled", "true");
    }
    if (hasEngines) {
      out += "\n[" + head + ".engines]\n";
      for (const auto& [engine, on] : *agent.Engines) line(tomlKey(engine), boolText(on));
    }
    for (const auto& [engine, settings] : agent.EngineOverrides) {
      out += "\n[" + head + ".engine_overrides." + tomlKey(engine) + "]\n";
      for (const auto& [name, value] : settings) line(tomlKey(name), value.Text);
    }
  }

  // Never write a file that would not load again (a string that is not
  // UTF-8, an override value that is not TOML).
  if (auto err = tomlParseCheck(out)) return errors::Error::Wrap("config: marshal", err);
  return out;
}

}  // namespace brinwex::config
