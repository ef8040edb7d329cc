/*
 * Tests the config package: Default's values, MarshalTOML's exact text, Load's parsing, repairs
 * and defaults, Save's write through a temporary file and rename, SetToggle, ResolveInterceptMITM
 * and hasDaemonSection. Each file test works in its own ScratchDir, writes or saves config.toml
 * there and loads it, often again after Save to show a value survives the round trip. Corrupt
 * content must come back as an ErrConfigCorrupt envelope, while a read failure must not. Save's
 * failure paths go through seam::beforeRename, a hook that gets the temporary file's path before
 * the rename.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/config/save_seam.hpp"
#include "core/errors/envelope.hpp"
#include "support/scratch.hpp"

namespace brinwex::config {
namespace {

using ::testing::HasSubstr;

// A fresh directory per test, removed with its contents when destroyed, so no file carries over
// between cases.
class ScratchDir {
 public:
  ScratchDir() {
    path_ = MakeScratchDir("brinwex-config");
  }
  ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Entries of a directory that must exist, without "." and "..", sorted so they compare as vectors
// whatever order readdir gives.
std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Every load case reads the same path that LoadedFrom is checked against.
errors::Result<Snapshot> LoadText(const ScratchDir& dir, const std::string& text) {
  std::string path = dir.file("config.toml");
  WriteText(path, text);
  return Load(path);
}

// The exact bytes for Default: a blank line between tables, intercept left out while empty, and
// claude-code shown only by its engines table.
const std::string kDefaultFile =
    "schema_version = 1\n"
    "\n"
    "[ui]\n"
    "last_active_tab = \"dashboard\"\n"
    "last_stats_window = \"today\"\n"
    "\n"
    "[proxy]\n"
    "listen_port = 0\n"
    "cache_stale_after_ms = 3000\n"
    "\n"
    "[daemon]\n"
    "watchdog_enabled = true\n"
    "\n"
    "[agents.claude-code.engines]\n"
    "compressor = true\n";

TEST(ConfigDefault, HoldsTheDocumentedValues) {
  Snapshot d = Default();
  EXPECT_EQ(d.SchemaVersion, 1);
  EXPECT_EQ(d.UI.LastActiveTab, "dashboard");
  EXPECT_EQ(d.UI.LastStatsWindow, "today");
  EXPECT_EQ(d.Proxy.ListenPort, 0);
  EXPECT_EQ(d.Proxy.CacheStaleAfterMs, 3000);
  EXPECT_EQ(d.Proxy.Intercept, "");
  EXPECT_TRUE(d.Daemon.WatchdogEnabled);
  ASSERT_EQ(d.Agents.size(), 1u);
  ASSERT_TRUE(d.Agents["claude-code"].Engines);
  EXPECT_EQ(*d.Agents["claude-code"].Engines, (std::map<std::string, bool>{{"compressor", true}}));
}

TEST(ConfigMarshal, DefaultIsByteExact) {
  auto text = Default().MarshalTOML();
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, kDefaultFile);
}

// Fixed tables come first, then agents sorted by name, each with its own keys, its engines and one
// table per override engine. Keys in a table are sorted, engines_disabled appears only for codex,
// where it is true, a name that is no bare key is quoted, and LoadedFrom is not written.
TEST(ConfigMarshal, FullSnapshotIsByteExactInKeyOrder) {
  Snapshot s = Default();
  s.UI.LastActiveTab = "engines";
  s.UI.LastStatsWindow = "7d";
  s.Proxy.ListenPort = 7878;
  s.Proxy.CacheStaleAfterMs = 1500;
  s.Proxy.Intercept = "mitm";
  s.Daemon.WatchdogEnabled = false;
  s.Agents["codex"].Engines = std::map<std::string, bool>{{"localizer", false}, {"compressor", true}};
  s.Agents["codex"].EnginesDisabled = true;
  // Override values are held as TOML text and written as is, so a string carries its own quotes.
  s.Agents["codex"].EngineOverrides["compressor"]["level"] = TOMLValue{"2"};
  s.Agents["codex"].EngineOverrides["compressor"]["mode"] = TOMLValue{"\"fast\""};
  s.Agents["codex"].EngineOverrides["cache"] = {};
  s.Agents["odd agent"].EnginesDisabled = false;
  s.LoadedFrom = "/somewhere/config.toml";
  auto text = s.MarshalTOML();
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text,
            "schema_version = 1\n"
            "\n"
            "[ui]\n"
            "last_active_tab = \"engines\"\n"
            "last_stats_window = \"7d\"\n"
            "\n"
            "[proxy]\n"
            "listen_port = 7878\n"
            "cache_stale_after_ms = 1500\n"
            "intercept = \"mitm\"\n"
            "\n"
            "[daemon]\n"
            "watchdog_enabled = false\n"
            "\n"
            "[agents.claude-code.engines]\n"
            "compressor = true\n"
            "\n"
            "[agents.codex]\n"
            "engines_disabled = true\n"
            "\n"
            "[agents.codex.engines]\n"
            "compressor = true\n"
            "localizer = false\n"
            "\n"
            "[agents.codex.engine_overrides.cache]\n"
            "\n"
            "[agents.codex.engine_overrides.compressor]\n"
            "level = 2\n"
            "mode = \"fast\"\n"
            "\n"
            "[agents.\"odd agent\"]\n");
}

// No agents means no agents table at all, not even an empty header.
TEST(ConfigMarshal, NoAgentsWritesNoAgentsTable) {
  Snapshot s = Default();
  s.Agents.clear();
  auto text = s.MarshalTOML();
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, ::testing::Not(HasSubstr("agents")));
}

TEST(ConfigMarshal, StringsAreEscaped) {
  Snapshot s = Default();
  s.UI.LastActiveTab = "a\"b\\c\nd\te\x01";
  auto text = s.MarshalTOML();
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr("last_active_tab = \"a\\\"b\\\\c\\nd\\te\\u0001\"\n"));
}

// Bytes that are not UTF-8 make marshaling fail rather than give text that would not load.
TEST(ConfigMarshal, RefusesTextThatWouldNotLoad) {
  Snapshot s = Default();
  s.UI.LastActiveTab = "\xff\xfe";  // not UTF-8
  auto text = s.MarshalTOML();
  ASSERT_FALSE(text);
  EXPECT_THAT(text.error().Text(), ::testing::StartsWith("config: marshal: "));
}

// What a loaded file becomes: the repairs in their order and the defaults
// of keys the file leaves out.
struct LoadCase {
  const char* name;
  const char* text;
  const char* tab;
  const char* window;
  int64_t stale;
  bool watchdog;
  // How many agents the loaded snapshot holds.
  size_t agents;
};

// Empty tab and window fall back to defaults, a "stats" tab becomes "sessions", and a zero stale
// time becomes 3000. A file without agents loads with none, unlike Default. A bare "[daemon]" line
// with no key turns the watchdog off; a comment, blanks or CRLF on the header keeps it on.
TEST(ConfigLoad, RepairsAndDefaults) {
  const std::vector<LoadCase> cases = {
      {"version only", "schema_version = 1\n", "dashboard", "today", 3000, true, 0},
      {"empty tab and window", "schema_version = 1\n[ui]\nlast_active_tab = \"\"\nlast_stats_window = \"\"\n",
       "dashboard", "today", 3000, true, 0},
      {"stats tab becomes sessions", "schema_version = 1\n[ui]\nlast_active_tab = \"stats\"\n", "sessions", "today",
       3000, true, 0},
      {"other tab stays", "schema_version = 1\n[ui]\nlast_active_tab = \"engines\"\nlast_stats_window = \"30d\"\n",
       "engines", "30d", 3000, true, 0},
      {"zero stale time", "schema_version = 1\n[proxy]\ncache_stale_after_ms = 0\n", "dashboard", "today", 3000, true,
       0},
      {"stale time kept", "schema_version = 1\n[proxy]\ncache_stale_after_ms = 42\n", "dashboard", "today", 42, true,
       0},
      {"daemon header without keys: watchdog off", "schema_version = 1\n[daemon]\n", "dashboard", "today", 3000, false,
       0},
      {"daemon header as the last bytes", "schema_version = 1\n[daemon]", "dashboard", "today", 3000, false, 0},
      {"no daemon header: watchdog on", "schema_version = 1\n[ui]\n", "dashboard", "today", 3000, true, 0},
      {"daemon header with a comment and no key: watchdog on", "schema_version = 1\n[daemon] # x\n", "dashboard",
       "today", 3000, true, 0},
      {"daemon header with CRLF and no key: watchdog on", "schema_version = 1\r\n[daemon]\r\n", "dashboard", "today",
       3000, true, 0},
      {"agents kept", "schema_version = 1\n[agents.codex]\nengines.compressor = false\n", "dashboard", "today", 3000,
       true, 1},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    auto s = LoadText(dir, c.text);
    ASSERT_TRUE(s) << c.name << ": " << s.error().Text();
    EXPECT_EQ(s->SchemaVersion, 1) << c.name;
    EXPECT_EQ(s->UI.LastActiveTab, c.tab) << c.name;
    EXPECT_EQ(s->UI.LastStatsWindow, c.window) << c.name;
    EXPECT_EQ(s->Proxy.CacheStaleAfterMs, c.stale) << c.name;
    EXPECT_EQ(s->Proxy.ListenPort, 0) << c.name;
    EXPECT_EQ(s->Proxy.Intercept, "") << c.name;
    EXPECT_EQ(s->Daemon.WatchdogEnabled, c.watchdog) << c.name;
    EXPECT_EQ(s->Agents.size(), c.agents) << c.name;
    // LoadedFrom records the path that was read.
    EXPECT_EQ(s->LoadedFrom, dir.file("config.toml")) << c.name;
  }
}

// An explicit "watchdog_enabled = false" is the user's choice, however the
// header and the line are spelled; it survives load, save and load again.
TEST(ConfigLoad, ExplicitWatchdogOffSurvivesLoadAndSave) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"plain", "schema_version = 1\n[daemon]\nwatchdog_enabled = false\n"},
      {"header comment", "schema_version = 1\n[daemon] # keep it off\nwatchdog_enabled = false\n"},
      {"header blanks", "schema_version = 1\n[ daemon ]\nwatchdog_enabled=false\n"},
      {"indented header", "schema_version = 1\n  [daemon]\n  watchdog_enabled   =   false   # off\n"},
      {"CRLF", "schema_version = 1\r\n[daemon]\r\nwatchdog_enabled = false\r\n"},
      {"dotted key", "schema_version = 1\ndaemon.watchdog_enabled = false\n"},
      {"inline table", "schema_version = 1\ndaemon = { watchdog_enabled = false }\n"},
  };
  // Each spelling loads as off and stays off after Save writes it back and Load reads it again.
  for (const auto& [name, text] : cases) {
    ScratchDir dir;
    auto s = LoadText(dir, text);
    ASSERT_TRUE(s) << name << ": " << s.error().Text();
    EXPECT_FALSE(s->Daemon.WatchdogEnabled) << name;
    ASSERT_FALSE(Save(dir.file("config.toml"), *s)) << name;
    auto again = Load(dir.file("config.toml"));
    ASSERT_TRUE(again) << name;
    EXPECT_FALSE(again->Daemon.WatchdogEnabled) << name;
  }
}

TEST(ConfigLoad, ExplicitWatchdogOnStaysOn) {
  ScratchDir dir;
  auto s = LoadText(dir, "schema_version = 1\n[daemon]\nwatchdog_enabled = true\n");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Daemon.WatchdogEnabled);
}

// A missing file is no error: the result is Default with LoadedFrom set, and nothing is written.
TEST(ConfigLoad, MissingFileGivesDefaultsAndCreatesNothing) {
  ScratchDir dir;
  auto s = Load(dir.file("config.toml"));
  ASSERT_TRUE(s) << s.error().Text();
  Snapshot want = Default();
  want.LoadedFrom = dir.file("config.toml");
  EXPECT_EQ(*s, want);
  EXPECT_TRUE(List(dir.path()).empty());
}

// Unknown keys are dropped. Each override value is kept as TOML text: scalars and the date as
// written, the inline table with its keys sorted.
TEST(ConfigLoad, ReadsEveryKey) {
  ScratchDir dir;
  auto s = LoadText(dir,
                    "schema_version = 1\n"
                    "unknown_top = 3\n"
                    "[ui]\nlast_active_tab = \"engines\"\nlast_stats_window = \"7d\"\nextra = true\n"
                    "[proxy]\nlisten_port = 7878\ncache_stale_after_ms = 10\nintercept = \"off\"\n"
                    "[daemon]\nwatchdog_enabled = true\n"
                    "[agents.claude-code]\nengines_disabled = true\n"
                    "[agents.claude-code.engines]\ncompressor = false\ncache = true\n"
                    "[agents.claude-code.engine_overrides.compressor]\n"
                    "level = 3\nratio = 0.5\nname = \"x\"\nlist = [1, \"a\", 2.0]\nwhen = 2024-01-02T03:04:05Z\n"
                    "nested = { b = 1, a = [true] }\n");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->UI.LastActiveTab, "engines");
  EXPECT_EQ(s->Proxy.ListenPort, 7878);
  EXPECT_EQ(s->Proxy.CacheStaleAfterMs, 10);
  EXPECT_EQ(s->Proxy.Intercept, "off");
  const AgentToggles& a = s->Agents.at("claude-code");
  EXPECT_TRUE(a.EnginesDisabled);
  EXPECT_EQ(*a.Engines, (std::map<std::string, bool>{{"cache", true}, {"compressor", false}}));
  const auto& o = a.EngineOverrides.at("compressor");
  EXPECT_EQ(o.at("level").Text, "3");
  EXPECT_EQ(o.at("ratio").Text, "0.5");
  EXPECT_EQ(o.at("name").Text, "\"x\"");
  EXPECT_EQ(o.at("list").Text, "[1, \"a\", 2.0]");
  EXPECT_EQ(o.at("when").Text, "2024-01-02T03:04:05Z");
  EXPECT_EQ(o.at("nested").Text, "{ a = [true], b = 1 }");

  // Written and read again, everything but the unknown keys is the same.
  ASSERT_FALSE(Save(dir.file("config.toml"), *s));
  auto again = Load(dir.file("config.toml"));
  ASSERT_TRUE(again) << again.error().Text();
  // Equality covers every field, LoadedFrom included, which is the same path both times.
  EXPECT_EQ(*again, *s);
  EXPECT_THAT(ReadText(dir.file("config.toml")), ::testing::Not(HasSubstr("unknown_top")));
}

// An engines header with no keys gives an empty map, while no engines table gives an empty
// optional.
TEST(ConfigLoad, EmptyEnginesTableDiffersFromNone) {
  ScratchDir dir;
  auto s = LoadText(dir, "schema_version = 1\n[agents.a.engines]\n[agents.b]\nengines_disabled = true\n");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Agents.at("a").Engines.has_value());
  EXPECT_TRUE(s->Agents.at("a").Engines->empty());
  EXPECT_FALSE(s->Agents.at("b").Engines.has_value());
}

// An agent's tables come back as they were written, also when empty: an
// empty engines table is not the same as none (see above).
TEST(ConfigSave, EmptyAgentTablesSurviveSaveAndLoad) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"empty engines", "schema_version = 1\n[agents.a.engines]\n"},
      {"empty engines, disabled", "schema_version = 1\n[agents.a]\nengines_disabled = true\n[agents.a.engines]\n"},
      {"empty engines and an override", "schema_version = 1\n[agents.a.engines]\n[agents.a.engine_overrides.x]\n"},
      {"empty override only", "schema_version = 1\n[agents.a.engine_overrides.x]\n"},
      {"bare agent", "schema_version = 1\n[agents.a]\n"},
  };
  // The second load equals the first only if Save wrote each empty table back; on failure the
  // saved text is printed.
  for (const auto& [name, text] : cases) {
    ScratchDir dir;
    auto first = LoadText(dir, text);
    ASSERT_TRUE(first) << name << ": " << first.error().Text();
    ASSERT_FALSE(Save(dir.file("config.toml"), *first)) << name;
    auto again = Load(dir.file("config.toml"));
    ASSERT_TRUE(again) << name << ": " << again.error().Text();
    EXPECT_EQ(*again, *first) << name << ":\n" << ReadText(dir.file("config.toml"));
  }
}

struct CorruptCase {
  const char* name;
  const char* text;
  const char* message;  // exact, or a prefix when prefix is set
  bool prefix;
};

// An empty file, a missing or different schema_version, TOML that does not parse and values of the
// wrong type all fail with a non-retryable ErrConfigCorrupt envelope.
TEST(ConfigLoad, CorruptFilesAreConfigCorrupt) {
  const std::vector<CorruptCase> cases = {
      {"empty file", "", "config: schema_version 0, want 1", false},
      {"no version", "[ui]\nlast_active_tab = \"x\"\n", "config: schema_version 0, want 1", false},
      {"other version", "schema_version = 2\n", "config: schema_version 2, want 1", false},
      {"not TOML", "schema_version = = 1\n", "parse \"", true},
      {"wrong type", "schema_version = 1\n[proxy]\nlisten_port = \"7878\"\n", "parse \"", true},
      {"version as string", "schema_version = \"1\"\n", "parse \"", true},
      {"engine not bool", "schema_version = 1\n[agents.x.engines]\ncompressor = 1\n", "parse \"", true},
      {"agent not a table", "schema_version = 1\nagents = { x = 1 }\n", "parse \"", true},
      {"ui not a table", "schema_version = 1\nui = 3\n", "parse \"", true},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    auto s = LoadText(dir, c.text);
    ASSERT_FALSE(s) << c.name;
    auto env = errors::AsEnvelope(s.error());
    ASSERT_TRUE(env) << c.name << ": " << s.error().Text();
    EXPECT_EQ(env->Code, "ErrConfigCorrupt") << c.name;
    EXPECT_FALSE(env->Retryable) << c.name;
    if (c.prefix) {
      // A parse failure's message is the prefix, the path, a closing quote and ": ", then text
      // left unchecked.
      EXPECT_THAT(env->Message, ::testing::StartsWith(std::string(c.message) + dir.file("config.toml") + "\": "))
          << c.name;
    } else {
      EXPECT_EQ(env->Message, c.message) << c.name;
    }
  }
}

// A path that cannot be read as a file, here a directory, gives a plain error naming the path, not
// ErrConfigCorrupt.
TEST(ConfigLoad, UnreadableFileIsAPlainError) {
  ScratchDir dir;
  std::string path = dir.file("config.toml");
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);  // a directory where the file belongs
  auto s = Load(path);
  ASSERT_FALSE(s);
  EXPECT_FALSE(errors::AsEnvelope(s.error()));
  EXPECT_THAT(s.error().Text(), ::testing::StartsWith("config: read \"" + path + "\": "));
}

// Missing parent directories are made with mode 0700, the file gets 0644, and nothing else is left
// beside it.
TEST(ConfigSave, WritesMode0644AndLeavesNoTemporaryFile) {
  ScratchDir dir;
  std::string path = dir.path() + "/nested/deeper/config.toml";
  ASSERT_FALSE(Save(path, Default()));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((dir.path() + "/nested").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ReadText(path), kDefaultFile);
  EXPECT_EQ(List(dir.path() + "/nested/deeper"), std::vector<std::string>{"config.toml"});
}

// Saving with no agents and loading again gives an empty map, not Default's agent.
TEST(ConfigSave, NoAgentsRoundTripsToAnEmptyMap) {
  ScratchDir dir;
  Snapshot s = Default();
  s.Agents.clear();
  ASSERT_FALSE(Save(dir.file("config.toml"), s));
  auto back = Load(dir.file("config.toml"));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Agents.empty());
}

// The hook's error stops Save before the rename. The error names both paths, the old file keeps
// its contents and the temporary file is removed.
TEST(ConfigSave, FailureBeforeTheRenameKeepsTheOldFile) {
  ScratchDir dir;
  std::string path = dir.file("config.toml");
  WriteText(path, "old contents\n");
  std::string seen_tmp;
  // The hook is process-wide, so it is cleared right after Save for later tests.
  seam::beforeRename() = [&](const std::string& tmp) {
    seen_tmp = tmp;
    return errors::Error::New("interrupted");
  };
  auto err = Save(path, Default());
  seam::beforeRename() = nullptr;
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "config: rename \"" + seen_tmp + "\" -> \"" + path + "\": interrupted");
  // The temporary file sits in the same directory, named after the target with a hex part and
  // ".tmp".
  EXPECT_THAT(seen_tmp, ::testing::MatchesRegex(dir.path() + "/config\\.toml\\.[0-9a-f]+\\.tmp"));
  EXPECT_EQ(ReadText(path), "old contents\n");
  EXPECT_EQ(List(dir.path()), std::vector<std::string>{"config.toml"});
}

TEST(ConfigSave, ProcessKilledBeforeTheRenameLeavesTheOldFileIntact) {
  ScratchDir dir;
  std::string path = dir.file("config.toml");
  WriteText(path, "old contents\n");
  // The child exits from inside the hook, cutting Save off between writing the temporary file and
  // renaming it, as a crash would; the parent then checks what is on disk.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The hook never returns, so none of Save's code after it runs.
    seam::beforeRename() = [](const std::string&) -> errors::Error { ::_exit(7); };
    (void)Save(path, Default());
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 7 shows the child reached the hook; 0 would mean Save finished without calling it.
  ASSERT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(ReadText(path), "old contents\n");
  // The complete new text waits in the temporary file that the crash left.
  auto names = List(dir.path());
  ASSERT_EQ(names.size(), 2u);
  // Of the two sorted names, the one that is not config.toml is the temporary file.
  EXPECT_EQ(ReadText(dir.file(names[1] == "config.toml" ? names[0] : names[1])), kDefaultFile);
}

// A non-empty directory at the target makes the rename fail; Save reports it and removes the
// temporary file.
TEST(ConfigSave, FailedRenameRemovesTheTemporaryFile) {
  ScratchDir dir;
  std::string path = dir.file("config.toml");
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  WriteText(path + "/keep", "x");  // a non-empty directory cannot be replaced
  auto err = Save(path, Default());
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("config: rename \""));
  EXPECT_EQ(List(dir.path()), std::vector<std::string>{"config.toml"});
}

// A regular file where a parent directory should be; the error names the first directory that
// could not be made.
TEST(ConfigSave, UncreatableDirectoryIsMkdirError) {
  ScratchDir dir;
  WriteText(dir.file("file"), "x");
  auto err = Save(dir.file("file") + "/sub/config.toml", Default());
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("config: mkdir \"" + dir.file("file") + "/sub\": "));
}

// On an empty snapshot SetToggle creates the agent and its engines map; on an existing agent it
// sets one engine and leaves the other engines, overrides and the disabled flag alone.
TEST(ConfigSetToggle, CreatesWhatIsMissingAndKeepsTheRest) {
  Snapshot s;
  s.SetToggle("claude-code", "compressor", false);
  ASSERT_TRUE(s.Agents["claude-code"].Engines);
  EXPECT_EQ(*s.Agents["claude-code"].Engines, (std::map<std::string, bool>{{"compressor", false}}));

  Snapshot t;
  t.Agents["codex"].EnginesDisabled = true;
  t.Agents["codex"].EngineOverrides["compressor"]["level"] = TOMLValue{"1"};
  t.Agents["codex"].Engines = std::map<std::string, bool>{{"cache", true}};
  t.SetToggle("codex", "compressor", true);
  const auto& a = t.Agents["codex"];
  EXPECT_TRUE(a.EnginesDisabled);
  EXPECT_EQ(a.EngineOverrides.at("compressor").at("level").Text, "1");
  EXPECT_EQ(*a.Engines, (std::map<std::string, bool>{{"cache", true}, {"compressor", true}}));
}

// A non-blank override wins over the file's intercept, which wins over the default, on. Both are
// trimmed and compared without case, "mitm" meaning on and any other value off; " \t" twice falls
// to the default.
TEST(ConfigInterceptMITM, OverrideThenFileThenOn) {
  struct Case {
    const char* override_value;
    const char* intercept;
    bool want;
  };
  const std::vector<Case> cases = {
      {"  MITM \t", "off", true},   {"mitm", "", true},   {"off", "mitm", false},
      {"direct", "", false},        {"", "", true},       {"  ", " \t", true},
      {"", "mitm", true},           {"", " MiTm ", true}, {"", "off", false},
      {"\n", "transparent", false},
  };
  for (const auto& c : cases) {
    Snapshot s;
    s.Proxy.Intercept = c.intercept;
    EXPECT_EQ(ResolveInterceptMITM(c.override_value, s), c.want)
        << "override=" << c.override_value << " intercept=" << c.intercept;
  }
}

// Only a line that is exactly "[daemon]" counts, at the start or after a newline, ending at a
// newline or the end; trailing text, blanks, a comment, a carriage return or indentation rule it
// out.
TEST(ConfigHasDaemonSection, OnlyAPlainHeaderLineCounts) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"[daemon]", true},
      {"[daemon]\nx = 1\n", true},
      {"a = 1\n[daemon]\n", true},
      {"a = 1\n[daemon]", true},
      {"[daemon]x", false},
      {"a = 1\n[daemon] # c\n", false},
      {"a = 1\n[ daemon ]\n", false},
      {"a = 1\r\n[daemon]\r\n", false},
      {"a = 1\n [daemon]\n", false},
      {"", false},
      {"[daemons]\n", false},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(hasDaemonSection(raw), want) << raw;
}

}  // namespace
}  // namespace brinwex::config
