// The reader of config.toml: decode with toml++ into a fresh snapshot, check
// the schema version, then repair in memory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <sstream>
#include <toml++/toml.h>

#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/config/config.hpp"
#include "core/config/toml_guard.hpp"
#include "core/config/toml_text.hpp"
#include "core/errors/envelope.hpp"

namespace brinwex::config {

namespace {

const char* TypeName(toml::node_type t) {
  switch (t) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "local date";
    case toml::node_type::time: return "local time";
    case toml::node_type::date_time: return "datetime";
    default: return "nothing";
  }
}

errors::Error WrongType(const std::string& key, const toml::node& node, const char* want) {
  return errors::Error::New("toml: cannot decode TOML " + std::string(TypeName(node.type())) + " into " + key + " (" +
                            want + ")");
}

std::string FloatText(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  // A TOML float needs a fraction or an exponent.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

template <class T>
std::string Printed(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// Any TOML value as single-line TOML text; tables become inline tables.
std::string NodeText(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return tomlString(node.as_string()->get());
    case toml::node_type::integer: return std::to_string(node.as_integer()->get());
    case toml::node_type::floating_point: return FloatText(node.as_floating_point()->get());
    case toml::node_type::boolean: return node.as_boolean()->get() ? "true" : "false";
    case toml::node_type::date: return Printed(node.as_date()->get());
    case toml::node_type::time: return Printed(node.as_time()->get());
    case toml::node_type::date_time: return Printed(node.as_date_time()->get());
    case toml::node_type::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : *node.as_array()) {
        if (!first) out += ", ";
        first = false;
        out += NodeText(item);
      }
      return out + "]";
    }
    case toml::node_type::table: {
      const auto& tbl = *node.as_table();
      if (tbl.empty()) return "{}";
      std::string out = "{ ";
      bool first = true;
      for (const auto& [k, v] : tbl) {
        if (!first) out += ", ";
        first = false;
        out += tomlKey(k.str()) + " = " + NodeText(v);
      }
      return out + " }";
    }
    default: return "";
  }
}

// Decoding of one known key into a member; an absent key leaves the member
// as it is, a value of another type is an error.
errors::Error GetString(const toml::table& t, const char* key, const std::string& path, std::string& into) {
  const toml::node* n = t.get(key);
  if (!n) return {};
  if (!n->is_string()) return WrongType(path + "." + key, *n, "string");
  into = n->as_string()->get();
  return {};
}

errors::Error GetInt(const toml::table& t, const char* key, const std::string& path, int64_t& into) {
  const toml::node* n = t.get(key);
  if (!n) return {};
  if (!n->is_integer()) return WrongType(path.empty() ? key : path + "." + key, *n, "integer");
  into = n->as_integer()->get();
  return {};
}

errors::Error GetBool(const toml::table& t, const char* key, const std::string& path, bool& into) {
  const toml::node* n = t.get(key);
  if (!n) return {};
  if (!n->is_boolean()) return WrongType(path + "." + key, *n, "boolean");
  into = n->as_boolean()->get();
  return {};
}

// The table under key, nullptr when absent; another type is an error.
errors::Result<const toml::table*> GetTable(const toml::table& t, const std::string& key, const std::string& path) {
  const toml::node* n = t.get(key);
  if (!n) return static_cast<const toml::table*>(nullptr);
  if (!n->is_table()) return WrongType(path.empty() ? key : path + "." + key, *n, "table");
  return n->as_table();
}

errors::Result<AgentToggles> DecodeAgent(const toml::table& t, const std::string& path) {
  AgentToggles a;
  auto engines = GetTable(t, "engines", path);
  if (!engines) return engines.error();
  if (*engines) {
    a.Engines.emplace();
    for (const auto& [k, v] : **engines) {
      if (!v.is_boolean()) return WrongType(path + ".engines." + std::string(k.str()), v, "boolean");
      (*a.Engines)[std::string(k.str())] = v.as_boolean()->get();
    }
  }
  if (auto err = GetBool(t, "engines_disabled", path, a.EnginesDisabled)) return err;
  auto overrides = GetTable(t, "engine_overrides", path);
  if (!overrides) return overrides.error();
  if (*overrides) {
    for (const auto& [engine, settings] : **overrides) {
      std::string at = path + ".engine_overrides." + std::string(engine.str());
      if (!settings.is_table()) return WrongType(at, settings, "table");
      auto& into = a.EngineOverrides[std::string(engine.str())];
      for (const auto& [name, value] : *settings.as_table()) into[std::string(name.str())] = TOMLValue{NodeText(value)};
    }
  }
  return a;
}

struct Decoded {
  Snapshot snap;
  bool watchdog_key = false;  // the file states daemon.watchdog_enabled itself
};

errors::Error ParseError(const toml::parse_error& e) {
  const auto& pos = e.source().begin;
  return errors::Error::New("toml: line " + std::to_string(pos.line) + ", column " + std::to_string(pos.column) + ": " +
                            std::string(e.description()));
}

// The first node deeper than kMaxTomlDepth below n (at level `level`).
const toml::node* TooDeep(const toml::node& n, int level) {
  if (level > kMaxTomlDepth) return &n;
  if (const auto* t = n.as_table()) {
    for (const auto& [k, v] : *t) {
      if (const auto* deep = TooDeep(v, level + 1)) return deep;
    }
  } else if (const auto* a = n.as_array()) {
    for (const auto& v : *a) {
      if (const auto* deep = TooDeep(v, level + 1)) return deep;
    }
  }
  return nullptr;
}

// Text as a TOML document, or why it is not one this reader takes. The guard
// runs first, so the parser and the depth walk only see bounded nesting.
errors::Result<toml::table> Parse(std::string_view text) {
  if (auto err = tomlGuard(text)) return err;
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return ParseError(parsed.error());
  toml::table root = std::move(parsed).table();
  if (const auto* deep = TooDeep(root, 0)) {
    const auto& pos = deep->source().begin;
    return errors::Error::New("toml: line " + std::to_string(pos.line) + ", column " + std::to_string(pos.column) +
                              ": nested deeper than " + std::to_string(kMaxTomlDepth) + " levels");
  }
  return root;
}

errors::Result<Decoded> Decode(std::string_view text) {
  auto parsed = Parse(text);
  if (!parsed) return parsed.error();
  const toml::table& root = *parsed;

  Decoded d;
  Snapshot& s = d.snap;
  if (auto err = GetInt(root, "schema_version", "", s.SchemaVersion)) return err;

  auto ui = GetTable(root, "ui", "");
  if (!ui) return ui.error();
  if (*ui) {
    if (auto err = GetString(**ui, "last_active_tab", "ui", s.UI.LastActiveTab)) return err;
    if (auto err = GetString(**ui, "last_stats_window", "ui", s.UI.LastStatsWindow)) return err;
  }

  auto proxy = GetTable(root, "proxy", "");
  if (!proxy) return proxy.error();
  if (*proxy) {
    if (auto err = GetInt(**proxy, "listen_port", "proxy", s.Proxy.ListenPort)) return err;
    if (auto err = GetInt(**proxy, "cache_stale_after_ms", "proxy", s.Proxy.CacheStaleAfterMs)) return err;
    if (auto err = GetString(**proxy, "intercept", "proxy", s.Proxy.Intercept)) return err;
  }

  auto daemon = GetTable(root, "daemon", "");
  if (!daemon) return daemon.error();
  if (*daemon) {
    d.watchdog_key = (*daemon)->contains("watchdog_enabled");
    if (auto err = GetBool(**daemon, "watchdog_enabled", "daemon", s.Daemon.WatchdogEnabled)) return err;
  }

  auto agents = GetTable(root, "agents", "");
  if (!agents) return agents.error();
  if (*agents) {
    for (const auto& [id, entry] : **agents) {
      std::string at = "agents." + std::string(id.str());
      if (!entry.is_table()) return WrongType(at, entry, "table");
      auto agent = DecodeAgent(*entry.as_table(), at);
      if (!agent) return agent.error();
      s.Agents[std::string(id.str())] = std::move(*agent);
    }
  }
  return d;
}

// config.toml is a few hundred bytes; a file past this is not one, and
// reading it whole would only cost time and memory.
constexpr size_t kMaxFileBytes = size_t{1} << 20;

// The whole file; missing is set (and no error) when it does not exist.
errors::Error ReadAll(const std::string& path, std::string& out, bool& missing) {
  auto data = base::ReadFile(path, {.max_bytes = kMaxFileBytes}, &missing);
  if (!data) return data.error();
  out.append(*data);
  return {};
}

}  // namespace

errors::Error tomlParseCheck(std::string_view text) {
  auto parsed = Parse(text);
  return parsed ? errors::Error{} : parsed.error();
}

errors::Result<Snapshot> Load(const std::string& path) {
  std::string raw;
  bool missing = false;
  if (auto err = ReadAll(path, raw, missing)) {
    return errors::Error::Wrap("config: read " + base::Quote(path), err);
  }
  if (missing) {
    Snapshot s = Default();
    s.LoadedFrom = path;
    return s;
  }
  return LoadText(raw, path);
}

errors::Result<Snapshot> LoadText(std::string_view raw, const std::string& path) {
  auto decoded = Decode(raw);
  if (!decoded) {
    auto cause = errors::Error::Wrap("parse " + base::Quote(path), decoded.error());
    return errors::Error::FromEnvelope(errors::Wrap(errors::ErrConfigCorrupt, cause));
  }
  Snapshot s = std::move(decoded->snap);
  if (s.SchemaVersion != CurrentSchemaVersion) {
    return errors::NewError(errors::ErrConfigCorrupt, "config: schema_version " + std::to_string(s.SchemaVersion) +
                                                          ", want " + std::to_string(CurrentSchemaVersion));
  }

  // Repairs, in this order. The agents map is already empty when the file
  // has none; the default agent is not added.
  if (s.UI.LastActiveTab.empty()) s.UI.LastActiveTab = "dashboard";
  if (s.UI.LastActiveTab == "stats") s.UI.LastActiveTab = "sessions";
  if (s.UI.LastStatsWindow.empty()) s.UI.LastStatsWindow = "today";
  if (s.Proxy.CacheStaleAfterMs == 0) s.Proxy.CacheStaleAfterMs = 3000;
  // The watchdog defaults to on unless the file has a plain "[daemon]"
  // header line. A watchdog_enabled key the file states itself always
  // holds, whatever its header or line looks like, so a user's "off"
  // survives every load and save.
  if (!s.Daemon.WatchdogEnabled && !decoded->watchdog_key && !hasDaemonSection(raw)) {
    s.Daemon.WatchdogEnabled = true;
  }

  s.LoadedFrom = path;
  return s;
}

}  // namespace brinwex::config
