/*
 * Checks how the config directory is chosen from the environment: an explicit BRINWEX_CONFIG_DIR,
 * then HOME, then XDG_CONFIG_HOME where the platform is not macOS, and finally a "brinwex" folder
 * under the temporary directory. The shared fallback under the temporary directory must be created
 * owned by the user with no group or other permissions, and any existing one that is not private
 * is still returned but flagged as refused. Every environment is built through envOf, so a
 * variable can be unset or set to empty, and the two are tested apart.
 */
#include "core/config/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/base/platform.hpp"
#include "support/temp_dir.hpp"

namespace brinwex::config {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// An environment with the variables that have a value.
base::Env envOf(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
  Vars set;
  for (const auto& [name, value] : vars) {
    // Unset entries (nullopt) are left out of the map entirely, while empty strings are kept, so a
    // case can tell "HOME unset" from "HOME set to empty".
    if (value) set[name] = *value;
  }
  return base::Env::Of(set);
}

TEST(ConfigDir, Rules) {
  struct Case {
    std::optional<std::string> override_dir, home;
    std::string want;  // empty: an error
  } cases[] = {
      {"/custom/dir", "/home/u", "/custom/dir"},
      {"rel/../dir", "/home/u", "rel/../dir"},  // used unchanged
      {"", "/home/u", "/home/u/Library/Application Support/brinwex"},
      {std::nullopt, "/home/u", "/home/u/Library/Application Support/brinwex"},
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    auto got = ConfigDir(envOf({{"BRINWEX_CONFIG_DIR", c.override_dir}, {"HOME", c.home}}));
    // An empty want expects failure. Both HOME unset and HOME empty must fail, while an empty
    // override simply falls through to HOME.
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      // rfind with position 0 returns 0 only when the text starts with the prefix, so this is a
      // starts-with check.
      EXPECT_EQ(got.error().Text().rfind("config: home dir: ", 0), 0u) << got.error().Text();
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(ResolveConfigDir, FallsBackToTheUserConfigDirThenTheTemporaryDirectory) {
  testing::TempDir tmp;
  struct Case {
    std::string name;
    std::optional<std::string> override_dir, home, xdg;
    std::string want;
  } cases[] = {
    {"override", "/custom", std::nullopt, std::nullopt, "/custom"},
    {"home", std::nullopt, "/home/u", "/xdg", "/home/u/Library/Application Support/brinwex"},
#if !defined(BRINWEX_OS_MACOS)
    {"no home: XDG_CONFIG_HOME", std::nullopt, std::nullopt, "/xdg", "/xdg/brinwex"},
    {"no home: relative XDG_CONFIG_HOME is skipped", std::nullopt, std::nullopt, "xdg", tmp.join("brinwex")},
#endif
    {"nothing: TMPDIR", std::nullopt, "", std::nullopt, tmp.join("brinwex")},
  };
  for (const auto& c : cases) {
    // TMPDIR always points at this case's own temporary directory, so the last-resort cases
    // resolve to tmp.join("brinwex"). None of these paths may be refused.
    base::Env env = envOf(
        {{"BRINWEX_CONFIG_DIR", c.override_dir}, {"HOME", c.home}, {"XDG_CONFIG_HOME", c.xdg}, {"TMPDIR", tmp.path()}});
    auto got = ResolveConfigDir(env);
    EXPECT_EQ(got.path, c.want) << c.name;
    EXPECT_FALSE(got.refused) << c.name << ": " << got.refused.Text();
  }
}

TEST(TempDir, TmpdirElseSlashTmp) {
  EXPECT_EQ(TempDir(envOf({{"TMPDIR", "/t"}})), "/t");
  EXPECT_EQ(TempDir(envOf({{"TMPDIR", ""}})), "/tmp");
  EXPECT_EQ(TempDir(envOf({})), "/tmp");
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits, so results compare directly with octal modes such as 0777.
  return st.st_mode & 07777;
}

// The shared fallback under the temporary directory, where any local user
// may have created "brinwex" first.
TEST(ResolveConfigDir, SharedFallbackIsCreatedPrivate) {
  testing::TempDir tmp;
  ::chmod(tmp.path().c_str(), 01777);
  // The parent is set to 01777, world-writable with the sticky bit like a shared /tmp, so the
  // created folder itself must be private.
  auto got = ResolveConfigDir(envOf({{"TMPDIR", tmp.path()}}));
  EXPECT_FALSE(got.refused) << got.refused.Text();
  EXPECT_EQ(got.path, tmp.join("brinwex"));
  struct stat st {};
  ASSERT_EQ(::lstat(got.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  // Masking with 077 leaves only the group and other bits, and all of them must be clear.
  EXPECT_EQ(modeOf(got.path) & 077, 0u);
  // Ours already: used again.
  EXPECT_FALSE(ResolveConfigDir(envOf({{"TMPDIR", tmp.path()}})).refused);
}

TEST(ResolveConfigDir, SharedFallbackThatIsNotPrivateIsRefused) {
  struct Case {
    std::string name;
    std::function<bool(const std::string& dir, const std::string& elsewhere)> make;  // false: cannot make it here
    std::string why;
  } cases[] = {
      {"writable by others",
       [](const std::string& dir, const std::string&) {
         return ::mkdir(dir.c_str(), 0700) == 0 && ::chmod(dir.c_str(), 0777) == 0;
       },
       "is writable by other users"},
      {"writable by the group",
       [](const std::string& dir, const std::string&) {
         return ::mkdir(dir.c_str(), 0700) == 0 && ::chmod(dir.c_str(), 0770) == 0;
       },
       "is writable by other users"},
      {"a symbolic link to a directory",
       [](const std::string& dir, const std::string& elsewhere) {
         return ::mkdir(elsewhere.c_str(), 0700) == 0 && ::symlink(elsewhere.c_str(), dir.c_str()) == 0;
       },
       "is a symbolic link"},
      {"a regular file",
       [](const std::string& dir, const std::string&) {
         testing::writeFile(dir, "x");
         return true;
       },
       "not a directory"},
      {"owned by another user",
       [](const std::string& dir, const std::string&) {
         // Root can hand a directory to another uid; anyone else cannot.
         return ::mkdir(dir.c_str(), 0700) == 0 && ::chown(dir.c_str(), 4242, 4242) == 0;
       },
       "belongs to another user (uid 4242)"},
  };
  for (const auto& c : cases) {
    testing::TempDir tmp;
    const std::string dir = tmp.join("brinwex");
    // make returns false when setup is impossible. Only the chown case can do that, and only for a
    // non-root user, so root must never skip a case.
    if (!c.make(dir, tmp.join("elsewhere"))) {
      ASSERT_NE(::geteuid(), 0u) << c.name;
      continue;  // only root can make this case
    }
    auto got = ResolveConfigDir(envOf({{"TMPDIR", tmp.path()}}));
    EXPECT_EQ(got.path, dir) << c.name;
    ASSERT_TRUE(got.refused) << c.name;
    // The refusal text must start with the quoted directory and name the reason, for example
    // "belongs to another user (uid 4242)".
    EXPECT_EQ(got.refused.Text().rfind("config: \"" + dir + "\": ", 0), 0u) << got.refused.Text();
    EXPECT_NE(got.refused.Text().find(c.why), std::string::npos) << got.refused.Text();
  }
}

TEST(ResolveConfigDir, OnlyTheSharedFallbackIsChecked) {
  testing::TempDir tmp;
  ::chmod(tmp.path().c_str(), 0777);  // a directory the user chose is the user's business
  auto got = ResolveConfigDir(envOf({{"BRINWEX_CONFIG_DIR", tmp.path()}}));
  EXPECT_FALSE(got.refused);
  // Resolving through the override leaves the directory's mode exactly as the user set it. Nothing
  // is tightened.
  EXPECT_EQ(modeOf(tmp.path()), 0777u);
}

TEST(Env, LookupTellsUnsetFromEmpty) {
  base::Env env = base::Env::Of({{"EMPTY", ""}, {"SET", "v"}});
  EXPECT_EQ(env.Lookup("SET"), std::optional<std::string>("v"));
  EXPECT_EQ(env.Lookup("EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(env.Lookup("UNSET"), std::nullopt);
  EXPECT_EQ(env.Get("UNSET"), "");
  // An Env built from nullptr still answers Get, returning an empty string for any name.
  EXPECT_EQ(base::Env(nullptr).Get("SET"), "");
}

}  // namespace
}  // namespace brinwex::config
