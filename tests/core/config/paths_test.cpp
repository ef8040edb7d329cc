#include "core/config/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace brinwex::config {
namespace {

// Sets or clears environment variables for one test and restores them.
class EnvGuard {
 public:
  void Set(const char* key, std::optional<std::string> value) {
    const char* old = std::getenv(key);
    saved_.push_back({key, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) setenv(key, value->c_str(), 1);
    else unsetenv(key);
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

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
    EnvGuard env;
    env.Set("BRINWEX_CONFIG_DIR", c.override_dir);
    env.Set("HOME", c.home);
    auto got = ConfigDir();
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text().rfind("config: home dir: ", 0), 0u) << got.error().Text();
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace brinwex::config
