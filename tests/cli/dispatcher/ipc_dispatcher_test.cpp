#include "cli/dispatcher/ipc_dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <list>
#include <map>
#include <optional>
#include <thread>

#include "core/errors/envelope.hpp"
#include "support/ipc_peer.hpp"

namespace brinwex::cli {
namespace {

using namespace std::chrono_literals;
using ipc::testing::AttrText;
using ipc::testing::CaptureHandler;
using ipc::testing::Peer;
using ipc::testing::PeerConn;
using ipc::testing::TempDir;

// A stand-in for brinwexd: answers every request with {"ok":true,"n":<id>}
// and can push events, stop (closing every connection and the socket) and
// start again on the same path.
class FakeService {
 public:
  explicit FakeService(std::string path) : path_(std::move(path)) { Start(); }
  ~FakeService() { Stop(); }

  void Start() {
    peer_ = std::make_unique<Peer>(path_);
    acceptor_ = std::thread([this] {
      while (auto p = peer_->Accept()) {
        std::shared_ptr<PeerConn> conn(std::move(p));
        {
          std::lock_guard<std::mutex> g(mu_);
          conns_.push_back(conn);
        }
        cv_.notify_all();
        servers_.emplace_back([conn] {
          for (;;) {
            std::string line = conn->ReadLine();
            if (line.empty()) return;
            auto id = ipc::testing::RequestID(line);
            conn->Write("{\"id\":" + std::to_string(id) + ",\"result\":{\"ok\":true,\"n\":" + std::to_string(id) +
                        "}}\n");
          }
        });
      }
    });
  }

  void Stop() {
    if (!peer_) return;
    peer_->Stop();
    acceptor_.join();
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto& c : conns_) c->Close();
      conns_.clear();
    }
    for (auto& t : servers_) t.join();
    servers_.clear();
    peer_.reset();
  }

  // Waits for the n-th connection since the start (1-based).
  std::shared_ptr<PeerConn> Connection(size_t n = 1) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, 5s, [&] { return conns_.size() >= n; });
    return conns_.size() >= n ? conns_[n - 1] : nullptr;
  }

  void Push(const std::string& event, const std::string& params) {
    auto c = Connection();
    c->Write("{\"event\":\"" + event + "\",\"params\":" + params + "}\n");
  }

 private:
  std::string path_;
  std::unique_ptr<Peer> peer_;
  std::thread acceptor_;
  std::list<std::thread> servers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<PeerConn>> conns_;
};

// Counts dials and can refuse them all.
class CountingTransport : public ipc::Transport {
 public:
  std::atomic<int> dials{0};
  ipc::UnixTransport real;
  errors::Result<std::unique_ptr<ipc::Conn>> Dial(const std::string& path) override {
    ++dials;
    return real.Dial(path);
  }
  errors::Result<std::unique_ptr<ipc::Listener>> Listen(const std::string& path) override { return real.Listen(path); }
};

struct Result {
  bool ok = false;
  int64_t n = 0;
};

}  // namespace
}  // namespace brinwex::cli

template <>
struct brinwex::types::JSONRecord<brinwex::cli::Result> {
  static constexpr std::string_view kName = "Result";
  static constexpr auto Members() { return std::tuple{Field("ok", &cli::Result::ok), Field("n", &cli::Result::n)}; }
};

namespace brinwex::cli {
namespace {

// Polls cond until it holds or a generous deadline passes.
template <class Cond>
bool waitUntil(Cond cond, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class DispatcherTest : public ::testing::Test {
 protected:
  IPCDispatcherHandle make(IPCDispatcherOptions o = {}) {
    if (o.socket.empty()) o.socket = sock_;
    o.backoffStart = o.backoffStart == 200ms ? 5ms : o.backoffStart;
    o.backoffMax = o.backoffMax == 5000ms ? 40ms : o.backoffMax;
    return newIPCDispatcherWith(logging::Logger(logs_), o);
  }

  static void expectUnreachable(const errors::Error& err) {
    auto env = errors::AsEnvelope(err);
    ASSERT_TRUE(env) << err.Text();
    EXPECT_EQ(*env, (errors::ErrorEnvelope{"ErrDaemonUnreachable", "ipc: daemon unreachable", true}));
  }

  TempDir dir_;
  std::string sock_ = dir_.join("d.sock");
  std::shared_ptr<CaptureHandler> logs_ = std::make_shared<CaptureHandler>();
};

TEST_F(DispatcherTest, ServiceStopsAndComesBack) {
  FakeService svc(sock_);
  IPCDispatcherOptions o;
  o.lasting = 0ms;
  auto h = make(o);
  Result r;
  ASSERT_FALSE(h.dispatcher->Call(base::Context::Background(), "ping", ipc::Params(), &r));
  EXPECT_TRUE(r.ok);
  // The dashboard accepted a handshake on it, and it lasted: its loss
  // redials at once.
  h.dispatcher->HandshakeAccepted(1);

  svc.Stop();
  ASSERT_TRUE(logs_->WaitFor("tui.ipc_connection_lost", 1));
  EXPECT_EQ(AttrText(logs_->Find("tui.ipc_connection_lost")[0], "socket"), sock_);
  // Calls fail at once meanwhile.
  for (int i = 0; i < 20; ++i) {
    auto start = std::chrono::steady_clock::now();
    expectUnreachable(h.dispatcher->Call(base::Context::Background(), "ping", ipc::Params(), &r));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // at once, not after a dial
  }
  // The back-off doubles up to its ceiling.
  ASSERT_TRUE(logs_->WaitFor("tui.ipc_reconnect_failed", 6));
  std::vector<std::string> waits;
  for (auto& rec : logs_->Find("tui.ipc_reconnect_failed")) {
    EXPECT_EQ(rec.level, logging::Level::Debug);
    EXPECT_EQ(AttrText(rec, "socket"), sock_);
    EXPECT_TRUE(AttrText(rec, "err").has_value());
    waits.push_back(AttrText(rec, "retry_in").value_or(""));
  }
  waits.resize(6);
  EXPECT_THAT(waits, ::testing::ElementsAre("5ms", "10ms", "20ms", "40ms", "40ms", "40ms"));

  svc.Start();
  ASSERT_TRUE(logs_->WaitFor("tui.ipc_reconnected", 1));
  EXPECT_EQ(logs_->Find("tui.ipc_reconnected")[0].level, logging::Level::Info);
  // The new connection starts its ids at 1 again.
  r = {};
  ASSERT_FALSE(h.dispatcher->Call(base::Context::Background(), "ping", ipc::Params(), &r));
  EXPECT_EQ(r.n, 1);
  // Each connection posted its notice, and so did the loss of the first:
  // the latest is the second's, apart from the events.
  const auto latest = h.dispatcher->NextNotice(0, {});
  ASSERT_TRUE(latest);
  EXPECT_GT(latest->Connection, 1u) << "numbered by the dial that made it";
  EXPECT_TRUE(latest->Up);
  EXPECT_EQ(latest->Seq, 3u);
  EXPECT_FALSE(h.dispatcher->Events().RecvFor(50ms)) << "no notice among the events";
  // Events flow again on the same queue, numbered by their connection and
  // after the reply to the ping (the connection's first frame).
  svc.Push("StatsTick", "{\"window\":\"today\"}");
  auto ev = h.dispatcher->Events().RecvFor(5s);
  ASSERT_TRUE(ev);
  EXPECT_EQ(*ev, (app::IPCEventEnvelope{"StatsTick", "{\"window\":\"today\"}", latest->Connection, 2}));
  h.shutdown();
}

TEST_F(DispatcherTest, UnreachableFromTheStartThenTheServiceAppears) {
  auto h = make();
  ASSERT_TRUE(logs_->WaitFor("tui.ipc_dial_failed", 1));
  auto rec = logs_->Find("tui.ipc_dial_failed")[0];
  EXPECT_EQ(rec.level, logging::Level::Warn);
  EXPECT_EQ(AttrText(rec, "socket"), sock_);
  EXPECT_THAT(AttrText(rec, "err").value_or(""), ::testing::StartsWith("ipc: dial: "));
  expectUnreachable(h.dispatcher->Call(base::Context::Background(), "ping", ipc::Params(), nullptr));

  FakeService svc(sock_);
  ASSERT_TRUE(logs_->WaitFor("tui.ipc_reconnected", 1));
  EXPECT_FALSE(h.dispatcher->Call(base::Context::Background(), "ping", ipc::Params(), nullptr));
  h.shutdown();
}

TEST_F(DispatcherTest, ManyCallsWhileDisconnectedMakeOneRedialCycleAndShutdownEndsItsWait) {
  auto transport = std::make_shared<CountingTransport>();
  IPCDispatcherOptions o;
  o.transport = transport;
  o.backoffStart = std::chrono::hours(1);
  o.backoffMax = std::chrono::hours(1);
  auto h = make(o);
  // The first dial and the redial it kicked, which now waits an hour.
  ASSERT_TRUE(logs_->WaitFor("tui.ipc_reconnect_failed", 1));
  EXPECT_EQ(transport->dials.load(), 2);
  for (int i = 0; i < 50; ++i) {
    expectUnreachable(h.dispatcher->Call(base::Context::Background(), "ping", ipc::Params(), nullptr));
  }
  // A call never dials itself.
  EXPECT_EQ(transport->dials.load(), 2);

  auto start = std::chrono::steady_clock::now();
  h.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The redial task has ended: any dial the kicks could cause is counted.
  EXPECT_EQ(transport->dials.load(), 2);
}

TEST_F(DispatcherTest, FullEventQueueDropsTheNewest) {
  FakeService svc(sock_);
  auto h = make();
  auto events = h.dispatcher->Events();
  for (int i = 0; i < 65; ++i) {
    svc.Push("AgentsUpdated", "{\"i\":" + std::to_string(i) + "}");
    // One at a time, so that the client's own queue never fills.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (events.Size() < static_cast<size_t>(std::min(i + 1, 64)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  }
  ASSERT_TRUE(logs_->WaitFor("tui.ipc_event_drop", 1));
  EXPECT_EQ(events.Size(), 64u);
  auto drops = logs_->Find("tui.ipc_event_drop");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].level, logging::Level::Warn);
  EXPECT_EQ(AttrText(drops[0], "event"), "AgentsUpdated");
  EXPECT_TRUE(logs_->Find("ipc.client_event_dropped").empty());
  auto first = events.TryRecv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Params, "{\"i\":0}");
  h.shutdown();
}

TEST_F(DispatcherTest, BackendStatusAfterABurstOfTicksIsDelivered) {
  FakeService svc(sock_);
  auto h = make();
  ASSERT_TRUE(svc.Connection());
  for (int i = 0; i < 500; ++i) svc.Push("StatsTick", "{\"i\":" + std::to_string(i) + "}");
  svc.Push("BackendStatusChanged", "{\"status\":\"offline\"}");
  // The reply follows every event on the connection: all have been read.
  ASSERT_FALSE(h.dispatcher->Call(base::Context::Background(), "ping", ipc::Params(), nullptr));
  auto events = h.dispatcher->Events();
  EXPECT_EQ(events.Size(), 64u);
  std::optional<app::IPCEventEnvelope> last;
  while (auto ev = events.TryRecv()) last = ev;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Event, "BackendStatusChanged");
  EXPECT_EQ(last->Params, "{\"status\":\"offline\"}");
  EXPECT_TRUE(logs_->Find("tui.ipc_event_drop").empty());
  h.shutdown();
}

TEST_F(DispatcherTest, ShutdownClosesTheConnectionAndEndsTheQueue) {
  FakeService svc(sock_);
  auto h = make();
  EXPECT_FALSE(h.dispatcher->Call(base::Context::Background(), "ping", ipc::Params(), nullptr));
  svc.Push("StatsTick", "{}");
  auto events = h.dispatcher->Events();
  auto tick = events.RecvFor(5s);
  ASSERT_TRUE(tick);
  EXPECT_EQ(tick->Event, "StatsTick");
  EXPECT_TRUE(events == h.dispatcher->Events());  // the same queue every time

  auto start = std::chrono::steady_clock::now();
  h.shutdown();
  h.shutdown();  // runs once
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(events.Closed());
  EXPECT_FALSE(events.Recv());
  // The service sees the connection end; nothing is delivered any more.
  auto conn = svc.Connection();
  EXPECT_TRUE(conn->ReadRawLine().empty());
  expectUnreachable(h.dispatcher->Call(base::Context::Background(), "ping", ipc::Params(), nullptr));
  EXPECT_TRUE(logs_->Find("tui.ipc_connection_lost").empty());
}

TEST_F(DispatcherTest, CallInFlightFailsWhenShutdownCloses) {
  // A service that reads but never answers.
  Peer peer(sock_);
  std::unique_ptr<PeerConn> conn;
  std::thread acceptor([&] { conn = peer.Accept(); });
  auto h = make();
  acceptor.join();
  errors::Error err;
  std::thread caller([&] { err = h.dispatcher->Call(base::Context::Background(), "ping", ipc::Params(), nullptr); });
  conn->ReadLine();
  h.shutdown();
  caller.join();
  EXPECT_EQ(err.Text(), "ErrDaemonUnreachable: client closed");
}

TEST_F(DispatcherTest, PeerOfAnotherUserCountsAsUnreachable) {
  FakeService svc(sock_);
  auto transport = std::make_shared<ipc::UnixTransport>();
  transport->peer_uid = ::geteuid() + 1;
  IPCDispatcherOptions o;
  o.transport = transport;
  auto h = make(o);
  expectUnreachable(h.dispatcher->Call(base::Context::Background(), "ping", ipc::Params(), nullptr));
  EXPECT_THAT(AttrText(logs_->Find("tui.ipc_dial_failed").at(0), "err").value_or(""),
              ::testing::HasSubstr("not by the current user"));
  h.shutdown();
}

TEST_F(DispatcherTest, ClientsOfLostConnectionsAreReleased) {
  // A service that keeps dropping the connection (a crash loop): every
  // redial starts a client and its reader, and the ended ones must not pile
  // up for the life of the dashboard.
  FakeService svc(sock_);
  auto h = make();
  for (size_t n = 1; n <= 12; ++n) {
    auto conn = svc.Connection(n);
    ASSERT_TRUE(conn) << n;
    conn->Close();
    ASSERT_TRUE(waitUntil([&] {
      const auto notice = h.dispatcher->NextNotice(0, {});
      return notice && notice->Up && notice->Connection > n;
    })) << n;
  }
  EXPECT_LE(h.dispatcher->clientsHeld(), 2u);
  EXPECT_FALSE(h.dispatcher->Call(base::Context::Background(), "ping", ipc::Params(), nullptr));
  h.shutdown();
  EXPECT_EQ(h.dispatcher->clientsHeld(), 0u);
}

// A connection whose reader ends on a frame it cannot take is closed then,
// not when the next dial comes: the service sees it at once, while the
// pause before the redial stays as long as the back-off says.
TEST_F(DispatcherTest, AConnectionIsClosedWhenItsReaderEndsNotAtTheNextDial) {
  Peer peer(sock_);
  IPCDispatcherOptions o;
  o.backoffStart = 120s;
  o.backoffMax = 120s;
  auto h = make(o);
  auto conn = peer.Accept();
  ASSERT_TRUE(conn);
  conn->Write("[1]\n");
  std::promise<std::string> after;
  std::thread reader([&] { after.set_value(conn->ReadLine()); });
  auto seen = after.get_future();
  EXPECT_EQ(seen.wait_for(30s), std::future_status::ready) << "the connection is still open";
  EXPECT_TRUE(waitUntil([&] { return h.dispatcher->clientsHeld() == 0; })) << "its client is released too";
  h.shutdown();
  peer.Stop();
  reader.join();
}

TEST_F(DispatcherTest, AServiceThatAcceptsAndDropsIsDialledEverMoreSlowlyWithFewLines) {
  // A listener that takes every connection and closes it at once, as a
  // service does that drops the link on the handshake or answers garbage.
  Peer peer(sock_);
  std::thread acceptor([&] {
    while (auto c = peer.Accept()) c->Close();
  });
  auto transport = std::make_shared<CountingTransport>();
  IPCDispatcherOptions o;
  o.transport = transport;
  o.backoffStart = 20ms;
  o.backoffMax = 160ms;
  const auto start = std::chrono::steady_clock::now();
  auto h = make(o);
  // Seven connections: the waits between them are at least 20, 40, 80,
  // 160, 160 and 160 ms, as if every dial had failed.
  ASSERT_TRUE(waitUntil([&] { return transport->dials.load() >= 7; }));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 620ms);
  h.shutdown();
  peer.Stop();
  acceptor.join();
  // The lines come at most one a second after the first, with the number
  // since the last.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  const auto lost = logs_->Find("tui.ipc_connection_lost");
  ASSERT_FALSE(lost.empty());
  EXPECT_LE(static_cast<long>(lost.size()), seconds.count() + 1);
  EXPECT_LE(static_cast<long>(logs_->Find("tui.ipc_reconnected").size()), seconds.count() + 1);
  EXPECT_EQ(AttrText(lost[0], "count").value_or(""), "1");
}

TEST_F(DispatcherTest, AnAcceptedHandshakeStartsTheBackOffAgainOnlyOnceItsConnectionHasLasted) {
  // A service that accepts each handshake and then drops the connection
  // (an oversized frame, a frame that is not an object): it is dialled ever
  // more slowly all the same.
  Peer peer(sock_);
  auto transport = std::make_shared<CountingTransport>();
  IPCDispatcherOptions o;
  o.transport = transport;
  o.backoffStart = 20ms;
  o.backoffMax = 160ms;
  IPCDispatcherHandle h;
  std::atomic<bool> ready{false};
  std::thread acceptor([&] {
    while (auto c = peer.Accept()) {
      // The dashboard accepts a handshake on the connection just made.
      waitUntil([&] { return ready.load(); });
      std::optional<app::ConnectionNotice> notice;
      waitUntil([&] {
        notice = h.dispatcher->NextNotice(0, {});
        return notice && notice->Up;
      }, 5s);
      if (notice) h.dispatcher->HandshakeAccepted(notice->Connection);
      c->Close();
    }
  });
  const auto start = std::chrono::steady_clock::now();
  h = make(o);
  ready = true;
  // Seven connections: the waits between them are at least 20, 40, 80,
  // 160, 160 and 160 ms, as if every dial had failed.
  ASSERT_TRUE(waitUntil([&] { return transport->dials.load() >= 7; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 620ms);
  h.shutdown();
  peer.Stop();
  acceptor.join();
}

TEST_F(DispatcherTest, NoticesAreNeverDroppedWhateverWaitsInTheEventQueue) {
  FakeService svc(sock_);
  auto h = make();
  // Nobody reads the events: the queue fills with state events and drops.
  for (int i = 0; i < 70; ++i) svc.Push("BackendStatusChanged", R"({"status":"offline"})");
  ASSERT_TRUE(logs_->WaitFor("tui.ipc_event_drop", 1));
  // The connection ends and a new one is made: both are told.
  svc.Connection(1)->Close();
  ASSERT_TRUE(waitUntil([&] {
    const auto notice = h.dispatcher->NextNotice(0, {});
    return notice && notice->Up && notice->Connection > 1;
  }));
  // Every line of a dropped event names the event.
  for (const auto& rec : logs_->Find("tui.ipc_event_drop")) {
    EXPECT_EQ(AttrText(rec, "event").value_or(""), "BackendStatusChanged");
  }
  h.shutdown();
  EXPECT_FALSE(h.dispatcher->NextNotice(0, {})) << "nothing once shut down";
}

TEST_F(DispatcherTest, DestroyingWithoutShutdownStopsEverything) {
  FakeService svc(sock_);
  {
    auto h = make();
    EXPECT_FALSE(h.dispatcher->Call(base::Context::Background(), "ping", ipc::Params(), nullptr));
  }
  EXPECT_TRUE(svc.Connection()->ReadRawLine().empty());
}

TEST(DispatcherSocketPath, PublishedPathWinsUnlessTheEnvironmentNamesOne) {
  TempDir dir;
  struct Case {
    std::string name;
    const char* env;
    std::optional<std::string> published;
    std::string want;
  };
  const Case cases[] = {
      {"nothing published", nullptr, std::nullopt, dir.join("brinwexd.sock")},
      {"published path, as stored", nullptr, std::string("/run/x.sock\n"), "/run/x.sock\n"},
      {"empty published file", nullptr, std::string(""), dir.join("brinwexd.sock")},
      {"environment wins", "/env.sock", std::string("/run/x.sock"), "/env.sock"},
      {"empty environment counts as unset", "", std::string("/run/x.sock"), "/run/x.sock"},
  };
  for (const auto& tc : cases) {
    std::map<std::string, std::string, std::less<>> vars{{"BRINWEX_CONFIG_DIR", dir.path()}};
    if (tc.env) vars["BRINWEX_DAEMON_SOCKET"] = tc.env;
    std::remove(dir.join("brinwexd.sock.path").c_str());
    if (tc.published) std::ofstream(dir.join("brinwexd.sock.path")) << *tc.published;
    EXPECT_EQ(dispatcherSocketPath(base::Env::Of(vars)), tc.want) << tc.name;
  }
}

}  // namespace
}  // namespace brinwex::cli
