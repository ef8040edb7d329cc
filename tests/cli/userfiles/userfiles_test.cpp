// Every file setup and uninstall touch, from a home directory and an
// optional configuration-directory override.
#include "cli/userfiles/userfiles.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace brinwex::userfiles {
namespace {

TEST(Paths, Targets) {
  Resolver r("/h");
  EXPECT_EQ(r.ConfigDir(), "/h/Library/Application Support/brinwex");
  EXPECT_EQ(r.LaunchAgentPlist(), "/h/Library/LaunchAgents/ai.brinwex.daemon.plist");
  r.SetConfigDirOverride("/cfg");
  EXPECT_EQ(r.AuthFile(), "/cfg/auth.json");
  EXPECT_EQ(r.LockFile(), "/cfg/brinwexd.lock");
  EXPECT_EQ(r.CleanupLockFile(), "/cfg/cleanup.lock");
  EXPECT_EQ(r.LaunchAgentPlist(), "/h/Library/LaunchAgents/ai.brinwex.daemon.plist");
  EXPECT_EQ(r.UserDataFileTargets(),
            (std::vector<std::string>{"/cfg/auth.json", "/cfg/config.toml", "/cfg/brinwexd.lock", "/cfg/cleanup.lock",
                                      "/cfg/brinwex-tui.log", "/cfg/brinwexd.log", "/cfg/brinwexd.sock",
                                      "/cfg/brinwexd.sock.path", "/cfg/stats.cache"}));
  EXPECT_EQ(r.UserDataDirTargets(), (std::vector<std::string>{"/cfg/logs", "/cfg/cache"}));
  auto rc = r.RcFiles();
  ASSERT_EQ(rc.size(), 4u);
  EXPECT_EQ(rc[0].Shell, "zsh");
  EXPECT_EQ(rc[3].Path, "/h/.bash_profile");
}

TEST(Paths, NewResolverNeedsHome) {
  auto r = NewResolver(base::Env::Of({}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("paths: resolve HOME: ", 0), 0u) << r.error().Text();
}

}  // namespace
}  // namespace brinwex::userfiles
