#include "core/config/paths.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace brinwex::config {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// An environment with the variables that have a value.
base::Env envOf(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
  Vars set;
  for (const auto& [name, value] : vars) {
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
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text().rfind("config: home dir: ", 0), 0u) << got.error().Text();
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(ResolveConfigDir, FallsBackToTheUserConfigDirThenTheTemporaryDirectory) {
  struct Case {
    std::string name;
    std::optional<std::string> override_dir, home, xdg, tmpdir;
    std::string want;
  } cases[] = {
      {"override", "/custom", std::nullopt, std::nullopt, std::nullopt, "/custom"},
      {"home", std::nullopt, "/home/u", "/xdg", "/t", "/home/u/Library/Application Support/brinwex"},
#if !defined(__APPLE__)
      {"no home: XDG_CONFIG_HOME", std::nullopt, std::nullopt, "/xdg", "/t", "/xdg/brinwex"},
      {"no home: relative XDG_CONFIG_HOME is skipped", std::nullopt, std::nullopt, "xdg", "/t", "/t/brinwex"},
#endif
      {"nothing: TMPDIR", std::nullopt, std::nullopt, std::nullopt, "/t", "/t/brinwex"},
      {"nothing: empty TMPDIR", std::nullopt, "", std::nullopt, "", "/tmp/brinwex"},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp/brinwex"},
  };
  for (const auto& c : cases) {
    base::Env env = envOf(
        {{"BRINWEX_CONFIG_DIR", c.override_dir}, {"HOME", c.home}, {"XDG_CONFIG_HOME", c.xdg}, {"TMPDIR", c.tmpdir}});
    EXPECT_EQ(ResolveConfigDir(env), c.want) << c.name;
  }
}

TEST(Env, LookupTellsUnsetFromEmpty) {
  base::Env env = base::Env::Of({{"EMPTY", ""}, {"SET", "v"}});
  EXPECT_EQ(env.Lookup("SET"), std::optional<std::string>("v"));
  EXPECT_EQ(env.Lookup("EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(env.Lookup("UNSET"), std::nullopt);
  EXPECT_EQ(env.Get("UNSET"), "");
  EXPECT_EQ(base::Env(nullptr).Get("SET"), "");
}

}  // namespace
}  // namespace brinwex::config
