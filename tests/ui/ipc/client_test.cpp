/*
 * Tests the one-shot IPC client and the trace ids it makes. The NewTraceID tests check the text
 * layout of random ids. They also check that NewTraceIDFrom sets the version and variant bits over
 * any byte source. The client tests run a Peer that listens on a unix socket in a temporary
 * directory. For each Call, a server thread accepts one connection, answers it and records the
 * request line, which checks both the socket path the client picks and the exact bytes it sends.
 * The last two tests check the error text when the dial fails and when no config dir can be
 * resolved.
 */
#include "ui/ipc/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "core/types/methods.hpp"
#include "support/ipc_peer.hpp"
#include "support/scratch.hpp"

namespace brinwex::ui::ipc {
namespace {

using brinwex::ipc::testing::Peer;
using brinwex::ipc::testing::TempDir;

TEST(NewTraceID, IsALowerCaseVersion4UUID) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = NewTraceID();
    ASSERT_EQ(id.size(), 36u) << id;
    // Hyphens sit at 8, 13, 18 and 23, position 14 is the version digit '4', and position 19 is
    // the variant digit (8, 9, a or b); all 200 ids must differ.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-') << id;
      } else {
        EXPECT_NE(std::string("0123456789abcdef").find(id[k]), std::string::npos) << id;
      }
    }
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(NewTraceID, SetsVersionAndVariantBitsAndFallsBack) {
  auto fill = [](uint8_t v) {
    return [v](std::array<uint8_t, 16>& b) {
      b.fill(v);
      return true;
    };
  };
  // All-ones bytes give "4fff" and "bfff", and all-zero bytes give "4000" and "8000", so only the
  // version nibble and the variant bits are forced.
  EXPECT_EQ(NewTraceIDFrom(fill(0xff)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(NewTraceIDFrom(fill(0x00)), "00000000-0000-4000-8000-000000000000");
  // A source that fails yields the same id as all-zero bytes.
  EXPECT_EQ(NewTraceIDFrom([](std::array<uint8_t, 16>&) { return false; }), "00000000-0000-4000-8000-000000000000");
}

// Serves one connection: answers one request and returns what it read.
std::thread serveOnce(Peer& peer, std::string& seen) {
  // Captures peer and seen by reference, so the caller must join before either goes out of scope.
  return std::thread([&peer, &seen] {
    auto p = peer.Accept();
    seen = p->ReadLine();
    // Echoes the request's id so the client can match the reply to its call.
    auto id = brinwex::ipc::testing::RequestID(seen);
    p->Write("{\"id\":" + std::to_string(id) + ",\"result\":{\"ok\":true,\"daemon_uptime_seconds\":42}}\n");
    // Blocks until the client closes, so joining waits for the whole connection.
    p->ReadLine();  // until the client hangs up
  });
}

TEST(OneShotClient, SocketPathOrderAndOneConnectionPerCall) {
  TempDir dir;
  struct Case {
    std::string name;
    bool explicitPath;
    bool envSocket;
  };
  const Case cases[] = {
      {"explicit path wins over the environment", true, true},
      {"BRINWEX_DAEMON_SOCKET", false, true},
      {"config dir", false, false},
  };
  for (const auto& tc : cases) {
    // The peer listens only at the path the client should choose, so a wrong choice fails to dial.
    std::string target = tc.explicitPath ? dir.join("explicit.sock")
                         : tc.envSocket  ? dir.join("env.sock")
                                         : dir.join("brinwexd.sock");
    Peer peer(target);
    // The config dir is always set, so the first two cases prove they take priority over it.
    std::map<std::string, std::string, std::less<>> vars{{"BRINWEX_CONFIG_DIR", dir.path()}};
    if (tc.envSocket) vars["BRINWEX_DAEMON_SOCKET"] = dir.join("env.sock");
    Client c = NewClient();
    c.Env = base::Env::Of(vars);
    if (tc.explicitPath) c.SocketPath = target;
    // Two calls per client show that each call dials anew, since serveOnce accepts only once.
    for (int call = 0; call < 2; ++call) {
      std::string seen;
      auto server = serveOnce(peer, seen);
      types::PingResult r;
      auto err = c.Call(base::Context::Background(), "ping", brinwex::ipc::Params(), &r);
      server.join();
      ASSERT_FALSE(err) << tc.name << ": " << err.Text();
      EXPECT_TRUE(r.OK) << tc.name;
      EXPECT_EQ(r.DaemonUptimeSeconds, 42) << tc.name;
      // Every call is a new connection, so its id is always 1; the trace id
      // is bookkeeping and never sent.
      EXPECT_EQ(seen, "{\"id\":1,\"method\":\"ping\",\"params\":{}}") << tc.name;
      EXPECT_EQ(c.lastEnvelope().Method, "ping");
      EXPECT_EQ(c.lastEnvelope().TraceID.size(), 36u);
    }
  }
}

TEST(OneShotClient, ConfigDirPathHasNoLengthRule) {
  std::string longDir = ScratchPath(std::string(120, 'd'));
  Client c = NewClient();
  c.Env = base::Env::Of({{"BRINWEX_CONFIG_DIR", longDir}});
  auto err = c.Call(base::Context::Background(), "ping", brinwex::ipc::Params(), nullptr);
  // The expected error is a dial error naming the full path, so the client does not reject a long
  // path before dialing.
  EXPECT_THAT(err.Text(), ::testing::StartsWith("ipc: dial: ipc: dial unix \"" + longDir + "/brinwexd.sock\""));
}

TEST(OneShotClient, NoConfigDirIsAnError) {
  Client c = NewClient();
  c.Env = base::Env::Of({});
  auto err = c.Call(base::Context::Background(), "ping", brinwex::ipc::Params(), nullptr);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("ipc: resolve config dir: config: home dir: "));
  // The envelope is recorded even though resolving the config dir failed.
  EXPECT_EQ(c.lastEnvelope().Method, "ping");
}

}  // namespace
}  // namespace brinwex::ui::ipc
