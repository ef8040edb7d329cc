/*
 * Reports which coding agents are installed by probing a host described entirely by Env, so tests
 * can pass fake probes. Detect runs one probe per agent through detectOne, which asks
 * Env::lookPath for the program first and Env::firstExisting for the agent's configuration
 * candidates second. The Env helpers turn an absent function into a miss, and RealEnv fills Env
 * from real process variables, the PATH search and stat.
 */
#include "cli/harness/detect.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "core/base/env.hpp"
#include "core/base/files.hpp"
#include "core/config/paths.hpp"
#include "platform/process.hpp"

namespace brinwex::harness {

namespace {

// Joins parts onto base the way a path join does: an empty base gives a
// path relative to the working directory.
std::string join(std::string base, std::initializer_list<const char*> parts) {
  for (const char* p : parts) base = base::JoinPath(base, p);
  return base;
}

// Fixed facts about one agent; wrappable is copied unchanged into the Detection.
struct Agent {
  const char* kind;
  const char* title;
  const char* program;
  bool wrappable;
};

// A PATH hit wins over a configuration path: with claude on PATH and ~/.claude present, Source is
// "path" and Detail the program. With neither, Installed stays false and Source and Detail stay
// empty, while Kind, Title and Wrappable are still set.
Detection detectOne(const Env& env, const Agent& a, const std::vector<std::string>& candidates) {
  auto [program, onPath] = env.lookPath(a.program);
  std::string config = env.firstExisting(candidates);
  Detection d;
  d.Kind = a.kind;
  d.Title = a.title;
  d.Wrappable = a.wrappable;
  if (onPath) {
    d.Installed = true;
    d.Source = SourcePath;
    d.Detail = program;
  } else if (!config.empty()) {
    d.Installed = true;
    d.Source = SourceConfig;
    d.Detail = config;
  }
  return d;
}

}  // namespace

std::pair<std::string, bool> Env::lookPath(const std::string& name) const {
  if (!LookPath) return {"", false};
  auto r = LookPath(name);
  // A failed lookup and an empty result both count as not found.
  if (!r || r->empty()) return {"", false};
  return {*r, true};
}

std::string Env::firstExisting(const std::vector<std::string>& candidates) const {
  if (!Exists) return "";
  for (const auto& c : candidates) {
    if (!c.empty() && Exists(c)) return c;
  }
  return "";
}

std::string Env::getenv(const std::string& name) const { return Getenv ? Getenv(name) : std::string(); }

std::vector<std::string> cursorConfigCandidates(const Env& env) {
  // On Windows APPDATA is preferred; only when it is empty does the candidate fall back to
  // AppData/Roaming under Home.
  if (env.GOOS == "darwin") return {join(env.Home, {"Library", "Application Support", "Cursor"})};
  if (env.GOOS == "windows") {
    std::string appdata = env.getenv("APPDATA");
    if (!appdata.empty()) return {join(appdata, {"Cursor"})};
    return {join(env.Home, {"AppData", "Roaming", "Cursor"})};
  }
  return {join(env.Home, {".config", "Cursor"})};
}

Detection detectClaude(const Env& env) {
  return detectOne(
      env, {KindClaudeCode, "Claude Code", "claude", true},
      {join(env.Home, {".claude"}), join(env.Home, {".claude.json"}), join(env.Home, {".config", "claude"})});
}

Detection detectCodex(const Env& env) {
  return detectOne(env, {KindCodex, "Codex CLI", "codex", true},
                   {join(env.Home, {".codex"}), join(env.Home, {".codex", "auth.json"})});
}

Detection detectCursor(const Env& env) {
  return detectOne(env, {KindCursor, "Cursor", "cursor", false}, cursorConfigCandidates(env));
}

std::vector<Detection> Detect(const Env& env) { return {detectClaude(env), detectCodex(env), detectCursor(env)}; }

bool pathExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Env RealEnv(const base::Env& vars) {
  Env env;
  // GOOS is fixed, so with this Env Cursor's candidate is always the macOS one.
  env.GOOS = "darwin";
  auto home = config::UserHomeDir(vars);
  if (home) env.Home = *home;
  // The lambdas copy vars, so the Env stays usable after the argument is gone.
  env.LookPath = [vars](const std::string& name) { return platform::LookPath(name, vars); };
  env.Exists = pathExists;
  env.Getenv = [vars](const std::string& name) { return vars.Get(name); };
  return env;
}

}  // namespace brinwex::harness
