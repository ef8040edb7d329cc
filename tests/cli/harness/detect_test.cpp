/*
 * Tests tool detection. Detect returns three entries in a fixed order, each with a fixed kind,
 * title and wrappable flag. An entry is installed from a non-empty PATH lookup (source "path") or
 * else from the first existing config candidate under Home (source "config"); otherwise source and
 * detail stay empty. All host access goes through Env's function members, which FakeHost backs
 * with maps and a set, and a null member counts as finding nothing. pathExists and RealEnv are
 * checked against the real file system and a base::Env.
 */
#include "cli/harness/detect.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/temp_dir.hpp"
#include <unistd.h>

namespace brinwex::harness {
namespace {

// The lambdas capture this, so an Env must not outlive its FakeHost, and later edits to its maps
// are seen even by an Env built earlier.
struct FakeHost {
  std::map<std::string, std::string> onPath;
  std::set<std::string> files;
  std::map<std::string, std::string> vars;

  // Defaults to darwin with Home "/home/u", the prefix every expected path below assumes.
  Env env(const std::string& goos = "darwin", const std::string& home = "/home/u") const {
    Env e;
    e.GOOS = goos;
    e.Home = home;
    e.LookPath = [this](const std::string& name) -> errors::Result<std::string> {
      auto it = onPath.find(name);
      // A name missing from onPath gives an error, the same as a failed PATH search.
      if (it == onPath.end()) return errors::Error::New("not found");
      return it->second;
    };
    e.Exists = [this](const std::string& p) { return files.count(p) > 0; };
    e.Getenv = [this](const std::string& n) {
      auto it = vars.find(n);
      return it == vars.end() ? std::string() : it->second;
    };
    return e;
  }
};

// Wrappable does not depend on detection: the first two entries keep it and the third lacks it
// even when nothing is found.
TEST(Detect, NothingInstalledKeepsWrappableFlags) {
  FakeHost host;
  auto ds = Detect(host.env());
  ASSERT_EQ(ds.size(), 3u);
  EXPECT_EQ(ds[0].Kind, "claude-code");
  EXPECT_EQ(ds[0].Title, "Claude Code");
  EXPECT_EQ(ds[1].Kind, "codex");
  EXPECT_EQ(ds[1].Title, "Codex CLI");
  EXPECT_EQ(ds[2].Kind, "cursor");
  EXPECT_EQ(ds[2].Title, "Cursor");
  for (const auto& d : ds) {
    EXPECT_FALSE(d.Installed) << d.Kind;
    EXPECT_EQ(d.Source, "") << d.Kind;
    EXPECT_EQ(d.Detail, "") << d.Kind;
  }
  EXPECT_TRUE(ds[0].Wrappable);
  EXPECT_TRUE(ds[1].Wrappable);
  EXPECT_FALSE(ds[2].Wrappable);
}

// Each host is {onPath, files, vars}. A PATH hit beats any config path, and an empty PATH result
// counts as not found. For the first entry, ".claude" is tried before ".claude.json", which is
// tried before ".config/claude".
TEST(Detect, Table) {
  struct Case {
    const char* name;
    FakeHost host;
    size_t index;
    bool installed;
    std::string source;
    std::string detail;
  };
  std::vector<Case> cases = {
      {"codex config dir only", {{}, {"/home/u/.codex"}, {}}, 1, true, "config", "/home/u/.codex"},
      {"codex auth file only", {{}, {"/home/u/.codex/auth.json"}, {}}, 1, true, "config", "/home/u/.codex/auth.json"},
      {"first claude candidate wins",
       {{}, {"/home/u/.claude", "/home/u/.claude.json"}, {}},
       0,
       true,
       "config",
       "/home/u/.claude"},
      {"claude json",
       {{}, {"/home/u/.claude.json", "/home/u/.config/claude"}, {}},
       0,
       true,
       "config",
       "/home/u/.claude.json"},
      {"claude xdg dir", {{}, {"/home/u/.config/claude"}, {}}, 0, true, "config", "/home/u/.config/claude"},
      {"PATH wins over config", {{{"claude", "/bin/claude"}}, {"/home/u/.claude"}, {}}, 0, true, "path", "/bin/claude"},
      {"empty PATH hit is not found", {{{"claude", ""}}, {}, {}}, 0, false, "", ""},
      {"cursor on PATH", {{{"cursor", "/bin/cursor"}}, {}, {}}, 2, true, "path", "/bin/cursor"},
      {"cursor darwin config",
       {{}, {"/home/u/Library/Application Support/Cursor"}, {}},
       2,
       true,
       "config",
       "/home/u/Library/Application Support/Cursor"},
  };
  for (const auto& c : cases) {
    // index picks which of the three entries the case checks.
    auto d = Detect(c.host.env())[c.index];
    EXPECT_EQ(d.Installed, c.installed) << c.name;
    EXPECT_EQ(d.Source, c.source) << c.name;
    EXPECT_EQ(d.Detail, c.detail) << c.name;
    if (c.index == 2) {
      EXPECT_FALSE(d.Wrappable) << c.name;
    }
  }
}

// The config candidate depends on GOOS. On windows, APPDATA replaces Home/AppData/Roaming when it
// is set, and a null Getenv falls back to the Home form.
TEST(Detect, CursorCandidatesPerGOOS) {
  FakeHost host;
  EXPECT_EQ(cursorConfigCandidates(host.env("darwin")),
            std::vector<std::string>{"/home/u/Library/Application Support/Cursor"});
  EXPECT_EQ(cursorConfigCandidates(host.env("linux")), std::vector<std::string>{"/home/u/.config/Cursor"});
  EXPECT_EQ(cursorConfigCandidates(host.env("windows")), std::vector<std::string>{"/home/u/AppData/Roaming/Cursor"});
  host.vars["APPDATA"] = "/appdata";
  EXPECT_EQ(cursorConfigCandidates(host.env("windows")), std::vector<std::string>{"/appdata/Cursor"});
  Env noGetenv = host.env("windows");
  noGetenv.Getenv = nullptr;
  EXPECT_EQ(cursorConfigCandidates(noGetenv), std::vector<std::string>{"/home/u/AppData/Roaming/Cursor"});
}

// With Exists null, config files go unseen while PATH still works. With LookPath null as well,
// nothing is installed.
TEST(Detect, AbsentProbesFindNothing) {
  FakeHost host{{{"codex", "/bin/codex"}}, {"/home/u/.claude"}, {}};
  Env e = host.env();
  e.Exists = nullptr;
  auto ds = Detect(e);
  EXPECT_FALSE(ds[0].Installed);
  EXPECT_TRUE(ds[1].Installed);
  EXPECT_EQ(ds[1].Source, "path");
  e.LookPath = nullptr;
  EXPECT_FALSE(Detect(e)[1].Installed);
}

// An empty Home is not refused: the candidates become relative paths with no leading slash.
TEST(Detect, EmptyHomeProbesRelativePaths) {
  FakeHost host{{}, {".claude", ".codex", ".config/Cursor"}, {}};
  auto ds = Detect(host.env("linux", ""));
  EXPECT_EQ(ds[0].Detail, ".claude");
  EXPECT_EQ(ds[1].Detail, ".codex");
  EXPECT_EQ(ds[2].Detail, ".config/Cursor");
}

// pathExists follows symlinks, so a dangling link reads as missing, and an empty path is false.
TEST(PathExists, FollowsLinksAndRejectsEmpty) {
  testing::TempDir dir;
  testing::writeFile(dir.join("f"), "x");
  EXPECT_TRUE(pathExists(dir.join("f")));
  EXPECT_FALSE(pathExists(dir.join("missing")));
  EXPECT_FALSE(pathExists(""));
  ASSERT_EQ(::symlink(dir.join("missing").c_str(), dir.join("dangling").c_str()), 0);
  EXPECT_FALSE(pathExists(dir.join("dangling")));
}

// LookPath searches the PATH of the given base::Env, not the process's own, so "sh" is not found
// under "/nonexistent".
TEST(RealEnv, UsesDarwinAndHome) {
  Env e = RealEnv(base::Env::Of({{"HOME", "/some/home"}, {"SHELL", "/bin/zsh"}, {"PATH", "/nonexistent"}}));
  EXPECT_EQ(e.GOOS, "darwin");
  EXPECT_EQ(e.Home, "/some/home");
  ASSERT_TRUE(e.LookPath && e.Exists && e.Getenv);
  EXPECT_EQ(e.Getenv("SHELL"), "/bin/zsh");
  EXPECT_FALSE(e.LookPath("sh"));  // looked up on the PATH given
}

}  // namespace
}  // namespace brinwex::harness
