#include "core/ipc/discovery.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/ipc_peer.hpp"

namespace brinwex::ipc {
namespace {

using testing::TempDir;

// A directory name that makes dir + "/brinwexd.sock" exactly n bytes long.
std::string dirForSocketPathOf(size_t n) {
  const std::string suffix = "/brinwexd.sock";
  std::string dir = "/cfg/";
  dir += std::string(n - suffix.size() - dir.size(), 'd');
  return dir;
}

TEST(ResolveSocketPath, Table) {
  struct Case {
    std::string name;
    const char* envSocket;
    const char* tmpdir;
    std::string configDir;
    std::string want;
  };
  const std::string at103 = dirForSocketPathOf(103);
  const std::string at104 = dirForSocketPathOf(104);
  const std::string longEnv = "/" + std::string(200, 'e') + "/s.sock";
  const Case cases[] = {
      {"override wins", "/run/custom.sock", nullptr, "/cfg", "/run/custom.sock"},
      {"override relative and long, unchanged", "rel/../x.sock", nullptr, "/cfg", "rel/../x.sock"},
      {"override longer than 103 bytes", longEnv.c_str(), nullptr, "/cfg", longEnv},
      {"empty override counts as unset", "", nullptr, "/cfg", "/cfg/brinwexd.sock"},
      {"103 bytes fits", nullptr, "/t", at103, at103 + "/brinwexd.sock"},
      {"104 bytes falls back to TMPDIR", nullptr, "/t", at104, "/t/brinwex/brinwexd.sock"},
      {"fallback without TMPDIR", nullptr, nullptr, at104, "/tmp/brinwex/brinwexd.sock"},
      {"fallback with empty TMPDIR", nullptr, "", at104, "/tmp/brinwex/brinwexd.sock"},
  };
  for (const auto& tc : cases) {
    std::map<std::string, std::string, std::less<>> vars;
    if (tc.envSocket) vars["BRINWEX_DAEMON_SOCKET"] = tc.envSocket;
    if (tc.tmpdir) vars["TMPDIR"] = tc.tmpdir;
    EXPECT_EQ(ResolveSocketPath(tc.configDir, base::Env::Of(vars)), tc.want) << tc.name;
  }
  EXPECT_EQ((at103 + "/brinwexd.sock").size(), 103u);
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(PublishedFiles, DiscoveryFileIsTakenExactlyAsStored) {
  TempDir dir;
  EXPECT_EQ(DiscoveryFilePath(dir.path()), dir.join("brinwexd.sock.path"));
  writeFile(dir.join("brinwexd.sock.path"), "/run/b.sock\n");
  auto got = ReadDiscoveryFile(dir.path());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "/run/b.sock\n");
}

TEST(PublishedFiles, ProxyFileIsTrimmed) {
  TempDir dir;
  EXPECT_EQ(ProxyAddrFilePath(dir.path()), dir.join("brinwexd.proxy"));
  writeFile(dir.join("brinwexd.proxy"), "  \n127.0.0.1:7878 \t\n\n");
  auto got = ReadProxyAddrFile(dir.path());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "127.0.0.1:7878");
}

TEST(PublishedFiles, MissingFilesAreErrors) {
  TempDir dir;
  EXPECT_FALSE(ReadDiscoveryFile(dir.path()));
  EXPECT_FALSE(ReadProxyAddrFile(dir.path()));
}

}  // namespace
}  // namespace brinwex::ipc
