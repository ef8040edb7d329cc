/*
 * Drives the IPC client against a scripted peer on a Unix socket. Each test runs the peer's side
 * on a thread that accepts, reads request lines and writes reply or event lines, while the test
 * calls through a dialed Client and checks the result, the captured log lines and the bytes on the
 * wire. Requests are newline-framed JSON whose ids start at 1 on each connection. Replies are
 * matched by id, and unmatched ones are logged as orphans. Events go to a bounded queue. The last
 * tests cover the Unix transport alone.
 */
#include "core/ipc/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <future>
#include <thread>

#include "core/errors/envelope.hpp"
#include "core/types/methods.hpp"
#include "support/ipc_peer.hpp"

namespace brinwex::ipc {
namespace {

using namespace std::chrono_literals;
using testing::CaptureHandler;
using testing::Peer;
using testing::PeerConn;
using testing::RequestID;
using testing::TempDir;

// This is the record that replies decode into; the JSONRecord specialization below gives it a wire
// name and its two members, ok and n.
struct Rec {
  bool ok = false;
  int64_t n = 0;
};

}  // namespace
}  // namespace brinwex::ipc

// Registers Rec with the types codec so that Call can decode a reply's result into it, member by
// member.
template <>
struct brinwex::types::JSONRecord<brinwex::ipc::Rec> {
  static constexpr std::string_view kName = "Rec";
  static constexpr auto Members() { return std::tuple{Field("ok", &ipc::Rec::ok), Field("n", &ipc::Rec::n)}; }
};

namespace brinwex::ipc {
namespace {

// Whether the client's reader stops within d.
bool StopsWithin(const Client& c, std::chrono::milliseconds d) { return !base::SleepFor(c.Done(), d); }

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = std::make_unique<Peer>(dir_.join("d.sock"));
    logs_ = std::make_shared<CaptureHandler>();
  }

  // Dials the fixture's peer with logging into the captured handler; if the dial fails, it records
  // a test failure with the error text and returns null.
  std::shared_ptr<Client> dial() {
    UnixTransport t;
    auto c = Dial(t, peer_->path(), logging::Logger(logs_));
    EXPECT_TRUE(c) << c.error().Text();
    return c ? *c : nullptr;
  }

  static uint64_t idOf(const std::string& line) { return RequestID(line); }
  // Builds one reply line. For example, reply(3, "\"result\":{}") gives {"id":3,"result":{}} plus
  // a newline, and empty members give just {"id":3}, which is how the decode cases send an empty
  // result.
  static std::string reply(uint64_t id, const std::string& members) {
    return "{\"id\":" + std::to_string(id) + (members.empty() ? "" : "," + members) + "}\n";
  }

  TempDir dir_;
  std::unique_ptr<Peer> peer_;
  std::shared_ptr<CaptureHandler> logs_;
};

// Each of two connections must number its requests from 1, and an empty Params() is encoded as {}.
TEST_F(ClientTest, RequestsCarryIdsFromOnePerConnectionAndOnlyTheirMembers) {
  std::vector<std::string> seen;
  std::thread peer([&] {
    for (int conn = 0; conn < 2; ++conn) {
      auto p = peer_->Accept();
      for (int i = 0; i < 2; ++i) {
        std::string raw = p->ReadRawLine();
        seen.push_back(raw);
        p->Write(reply(idOf(raw), R"("result":{"ok":true})"));
      }
    }
  });
  for (int conn = 0; conn < 2; ++conn) {
    auto c = dial();
    ASSERT_FALSE(c->Call(base::Context::Background(), "ping", Params(), nullptr));
    ASSERT_FALSE(c->Call(base::Context::Background(), "getStats", types::GetStatsParams{types::WindowToday}, nullptr));
  }
  peer.join();
  EXPECT_THAT(seen, ::testing::ElementsAre("{\"id\":1,\"method\":\"ping\",\"params\":{}}\n",
                                           "{\"id\":2,\"method\":\"getStats\",\"params\":{\"window\":\"today\"}}\n",
                                           "{\"id\":1,\"method\":\"ping\",\"params\":{}}\n",
                                           "{\"id\":2,\"method\":\"getStats\",\"params\":{\"window\":\"today\"}}\n"));
}

// Each case fixes how one reply shape affects the returned error and the record passed in; the
// record starts as {false, 7}, so a record left untouched is easy to see.
TEST_F(ClientTest, RepliesAreDecodedByKind) {
  struct Case {
    std::string name;
    std::string members;  // of the reply
    std::string wantErr;  // empty: success
    Rec want;
  };
  // An error member wins even when a result sits beside it, and the record stays untouched. An
  // absent or null result is a success that keeps the record. A result that fails to decode gives
  // an unmarshal error and leaves the record as it was.
  const Case cases[] = {
      {"result", R"("result":{"ok":true,"n":3})", "", {true, 3}},
      {"error wins over result",
       R"("result":{"ok":true},"error":{"code":"ErrInvalidArgument","message":"no such org","retryable":false})",
       "ErrInvalidArgument: no such org",
       {false, 7}},
      {"empty result leaves the record", "", "", {false, 7}},
      {"null result leaves the record", R"("result":null)", "", {false, 7}},
      {"undecodable result", R"("result":{"ok":"yes"})", "ipc: unmarshal result: ", {false, 7}},
  };
  std::thread peer([&] {
    auto p = peer_->Accept();
    for (const auto& tc : cases) p->Write(reply(idOf(p->ReadLine()), tc.members));
  });
  auto c = dial();
  for (const auto& tc : cases) {
    Rec r{false, 7};
    auto err = c->Call(base::Context::Background(), "m", Params(), &r);
    if (tc.wantErr.empty()) {
      EXPECT_FALSE(err) << tc.name << ": " << err.Text();
    } else {
      // Only a prefix is compared, so the JSON decoder's own detail after the prefix may vary.
      EXPECT_EQ(err.Text().substr(0, tc.wantErr.size()), tc.wantErr) << tc.name;
    }
    EXPECT_EQ(r.ok, tc.want.ok) << tc.name;
    EXPECT_EQ(r.n, tc.want.n) << tc.name;
  }
  peer.join();
  // The service's envelope comes back as a classified error.
}

// The error member arrives as an envelope reachable through AsEnvelope, and its retryable flag is
// the one the service sent: false here, even though RetryableFor gives true for ErrRateLimited.
TEST_F(ClientTest, ServiceErrorIsItsEnvelope) {
  std::thread peer([&] {
    auto p = peer_->Accept();
    p->Write(reply(idOf(p->ReadLine()), R"("error":{"code":"ErrRateLimited","message":"later","retryable":false})"));
  });
  auto c = dial();
  auto err = c->Call(base::Context::Background(), "m", Params(), nullptr);
  peer.join();
  auto env = errors::AsEnvelope(err);
  ASSERT_TRUE(env);
  EXPECT_EQ(*env, (errors::ErrorEnvelope{"ErrRateLimited", "later", false}));
}

// Both a reply to an id no call waits for (999) and a second reply to an id already answered are
// dropped: the call gets n=2 from the first reply, and the next call gets n=4, never 3.
TEST_F(ClientTest, UnknownAndDuplicateIdsAreOrphansAndChangeNothing) {
  std::thread peer([&] {
    auto p = peer_->Accept();
    uint64_t id = idOf(p->ReadLine());
    p->Write(reply(999, R"("result":{"n":1})"));
    p->Write(reply(id, R"("result":{"n":2})"));
    p->Write(reply(id, R"("result":{"n":3})"));
    uint64_t id2 = idOf(p->ReadLine());
    p->Write(reply(id2, R"("result":{"n":4})"));
  });
  auto c = dial();
  Rec r;
  ASSERT_FALSE(c->Call(base::Context::Background(), "m", Params(), &r));
  EXPECT_EQ(r.n, 2);
  ASSERT_FALSE(c->Call(base::Context::Background(), "m", Params(), &r));
  EXPECT_EQ(r.n, 4);
  peer.join();
  // At least one orphan line is required, and the first one has to be for id 999, at Warn, from
  // the ipc.client subsystem.
  auto orphans = logs_->Find("ipc.client_orphan_response");
  ASSERT_GE(orphans.size(), 1u);
  EXPECT_EQ(testing::AttrText(orphans[0], "id"), "999");
  EXPECT_EQ(orphans[0].level, logging::Level::Warn);
  EXPECT_EQ(testing::AttrText(orphans[0], "subsystem"), "ipc.client");
}

// Frames are numbered per connection from 1 in read order, events and replies alike: event 1,
// reply 2, event 3, each stamped with connection 7 from ClientOptions.
TEST_F(ClientTest, EventsAndRepliesCarryTheirConnectionAndFrame) {
  std::thread peer([&] {
    auto p = peer_->Accept();
    uint64_t id = idOf(p->ReadLine());
    p->Write("{\"event\":\"StatsTick\",\"params\":{}}\n" + reply(id, R"("result":{"n":1})") +
             "{\"event\":\"StatsTick\",\"params\":{}}\n");
    p->ReadLine();
  });
  UnixTransport t;
  ClientOptions o;
  o.connection = 7;
  auto c = Dial(t, peer_->path(), logging::Logger(logs_), std::move(o));
  ASSERT_TRUE(c);
  Rec r;
  ReplyStamp stamp;
  // ResultRef(&r).Stamped(&stamp) decodes into r and also fills stamp with the reply's connection
  // and frame.
  ASSERT_FALSE((*c)->Call(base::Context::Background(), "m", Params(), ResultRef(&r).Stamped(&stamp)));
  EXPECT_EQ(stamp.Connection, 7u);
  EXPECT_EQ(stamp.Frame, 2u);
  auto events = (*c)->Events();
  auto before = events.RecvFor(std::chrono::seconds(5));
  auto after = events.RecvFor(std::chrono::seconds(5));
  ASSERT_TRUE(before && after);
  EXPECT_EQ(before->Connection, 7u);
  EXPECT_EQ(before->Frame, 1u);
  EXPECT_EQ(after->Frame, 3u);
  (void)(*c)->Close();
  peer.join();
}

// 5000 replies to unknown ids arrive ahead of the real one, yet they may leave at most about one
// orphan line per elapsed second; the first line is written at once and counts one.
TEST_F(ClientTest, AFloodOfOrphanRepliesLeavesAFewLines) {
  std::thread peer([&] {
    auto p = peer_->Accept();
    uint64_t id = idOf(p->ReadLine());
    std::string flood;
    for (int i = 0; i < 5000; ++i) flood += reply(100000 + i, R"("result":{})");
    p->Write(flood + reply(id, R"("result":{"n":1})"));
    p->ReadLine();
  });
  auto c = dial();
  const auto start = std::chrono::steady_clock::now();
  Rec r;
  ASSERT_FALSE(c->Call(base::Context::Background(), "m", Params(), &r));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  (void)c->Close();
  peer.join();
  const auto orphans = logs_->Find("ipc.client_orphan_response");
  ASSERT_FALSE(orphans.empty());
  // Example: a call that finishes within 0 whole seconds allows one line, and one taking 2 seconds
  // allows three.
  EXPECT_LE(static_cast<long>(orphans.size()), seconds.count() + 1);
  EXPECT_EQ(testing::AttrText(orphans[0], "count"), "1");
}

// A call that times out gives up its id: the late reply to id 1 becomes an orphan and is never
// written into r, while the next call, with id 2, works normally.
TEST_F(ClientTest, ReplyAfterTheDeadlineIsAnOrphan) {
  std::atomic<bool> callReturned{false};
  std::thread peer([&] {
    auto p = peer_->Accept();
    uint64_t id = idOf(p->ReadLine());
    while (!callReturned) std::this_thread::sleep_for(1ms);
    // The reply is written only after Call has returned, so it is certainly late.
    p->Write(reply(id, R"("result":{"n":1})"));
    uint64_t id2 = idOf(p->ReadLine());
    p->Write(reply(id2, R"("result":{"n":2})"));
  });
  auto c = dial();
  Rec r;
  // The deadline is 20 ms, and the peer holds its reply until Call returns, so the wait can only
  // end through the deadline.
  auto ctx = base::Context::WithTimeout(base::Context::Background(), 20ms);
  auto err = c->Call(ctx, "m", Params(), &r);
  callReturned = true;
  EXPECT_TRUE(errors::Is(err, base::ErrDeadlineExceeded)) << err.Text();
  // The reader thread is the one that logs the orphan, so the test waits for the line rather than
  // reading the log at once.
  ASSERT_TRUE(logs_->WaitFor("ipc.client_orphan_response", 1));
  EXPECT_EQ(testing::AttrText(logs_->Find("ipc.client_orphan_response")[0], "id"), "1");
  EXPECT_EQ(r.n, 0);
  ASSERT_FALSE(c->Call(base::Context::Background(), "m", Params(), &r));
  EXPECT_EQ(r.n, 2);
  peer.join();
}

// Cancelling the context while the call waits ends the call with ErrCanceled; the peer thread
// cancels only after it has read the request, so the request was already written.
TEST_F(ClientTest, CancelledContextEndsTheWait) {
  std::unique_ptr<PeerConn> p;
  std::thread peer([&] { p = peer_->Accept(); });
  auto c = dial();
  peer.join();
  auto ctx = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([&] {
    p->ReadLine();
    ctx.Cancel();
  });
  auto err = c->Call(ctx, "m", Params(), nullptr);
  canceller.join();
  EXPECT_TRUE(errors::Is(err, base::ErrCanceled)) << err.Text();
  // Already cancelled: the request is still sent, the wait ends at once.
  EXPECT_TRUE(errors::Is(c->Call(ctx, "m", Params(), nullptr), base::ErrCanceled));
}

// The peer reads the request and then closes: the call ends with ErrEOF well within 2 s, the
// reader stops, the event queue ends, and later calls fail with the close reason wrapped in "ipc:
// call after close".
TEST_F(ClientTest, PeerCloseDuringCallEndsItAtOnce) {
  std::thread peer([&] {
    auto p = peer_->Accept();
    p->ReadLine();
    p->Close();
  });
  auto c = dial();
  auto start = std::chrono::steady_clock::now();
  auto err = c->Call(base::Context::Background(), "m", Params(), nullptr);
  peer.join();
  EXPECT_TRUE(errors::Is(err, ErrEOF)) << err.Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(StopsWithin(*c, 2s));
  EXPECT_FALSE(c->Events().Recv());  // the event queue has ended
  auto again = c->Call(base::Context::Background(), "m", Params(), nullptr);
  EXPECT_EQ(again.Text(), "ipc: call after close: EOF");
  // The reader's exit is logged together with its cause, EOF here, unlike the client's own Close
  // in a later test, which logs no such line.
  ASSERT_TRUE(logs_->WaitFor("ipc.client_read_loop_exit", 1));
  EXPECT_EQ(testing::AttrText(logs_->Find("ipc.client_read_loop_exit")[0], "err"), "EOF");
}

// A frame that is not JSON, or one longer than kMaxFrameBytes, ends the connection: the call gets
// that framing error even though a valid reply to id 1 follows, and the reader stops.
TEST_F(ClientTest, BadFramesEndTheConnection) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string wantErrPrefix;
  };
  // The payload alone is kMaxFrameBytes long, so the whole line is over the ceiling.
  const std::string big = "{\"event\":\"E\",\"params\":\"" + std::string(kMaxFrameBytes, 'x') + "\"}\n";
  const Case cases[] = {
      {"invalid JSON", "{nope\n", "ipc: unmarshal frame: "},
      {"frame over the ceiling", big, "ipc: frame exceeds 1 MiB ceiling"},
  };
  for (const auto& tc : cases) {
    std::thread peer([&] {
      auto p = peer_->Accept();
      p->ReadLine();
      // Blank lines, one of them CR LF, come first and must be skipped without an error of their
      // own; then comes the bad frame, and after it a reply to id 1 that is never reached.
      p->Write("\r\n\n" + tc.bytes + reply(1, R"("result":{})"));
      p->ReadLine();  // until the client hangs up
    });
    auto c = dial();
    auto err = c->Call(base::Context::Background(), "m", Params(), nullptr);
    EXPECT_EQ(err.Text().substr(0, tc.wantErrPrefix.size()), tc.wantErrPrefix) << tc.name << ": " << err.Text();
    EXPECT_TRUE(StopsWithin(*c, 2s)) << tc.name;
    c.reset();
    peer.join();
  }
}

// A connection whose reader has ended is over for the service too: it
// sees the close at once, while the client is still held.
TEST_F(ClientTest, AFrameItCannotTakeClosesTheConnectionAtOnce) {
  // The peer sends a JSON array, which is a frame the client cannot take, and then reports its
  // next read; with the client still held, that read must come back empty within 30 s.
  std::promise<std::string> after;
  std::thread peer([&] {
    auto p = peer_->Accept();
    p->Write("[1]\n");
    after.set_value(p->ReadLine());
  });
  auto c = dial();
  auto seen = after.get_future();
  EXPECT_EQ(seen.wait_for(30s), std::future_status::ready) << "the service still waits on the connection";
  if (seen.wait_for(0s) == std::future_status::ready) {
    EXPECT_EQ(seen.get(), "");
  }
  c.reset();
  peer.join();
}

// Every frame read counts: replies, those nobody waits for any more, and
// events.
TEST_F(ClientTest, EveryFrameReadIsCounted) {
  std::thread peer([&] {
    auto p = peer_->Accept();
    p->Write(R"({"event":"StatsTick","params":{}})" "\n" + reply(77, R"("result":{})") +
             R"({"event":"Unknown","params":{}})" "\n");
    p->ReadLine();
  });
  auto c = dial();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (c->FramesRead() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // The count grows on the reader thread, so the test polls; the 30 s deadline is there only to
  // stop a hang.
  EXPECT_EQ(c->FramesRead(), 3u);
  (void)c->Close();
  peer.join();
}

// A frame of exactly kMaxFrameBytes, not counting its CR LF, is accepted; since the call succeeds,
// the event in front of the reply was read whole.
TEST_F(ClientTest, IncomingFrameOfExactlyTheCeilingIsAccepted) {
  const std::string head = R"({"event":"StatsTick","params":")";
  const std::string tail = R"("})";
  const std::string exact = head + std::string(kMaxFrameBytes - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), kMaxFrameBytes);
  std::thread peer([&] {
    auto p = peer_->Accept();
    uint64_t id = idOf(p->ReadLine());
    p->Write(exact + "\r\n" + reply(id, R"("result":{})"));
    p->ReadLine();
  });
  auto c = dial();
  ASSERT_FALSE(c->Call(base::Context::Background(), "m", Params(), nullptr));
  auto ev = c->Events().TryRecv();
  ASSERT_TRUE(ev);
  // Params holds the raw JSON of the params value: the run of x plus its two quotes.
  EXPECT_EQ(ev->Params.size(), kMaxFrameBytes - head.size() - tail.size() + 2);
  c.reset();
  peer.join();
}

// 70 unread AgentsUpdated events fill the kEventQueueSize queue; the six beyond it are dropped,
// while the first 64 stay in order with frames 1 to 64 and connection 0, because no ClientOptions
// were given.
TEST_F(ClientTest, BurstOfStateEventsBeyondTheQueueDropsTheNewest) {
  std::thread peer([&] {
    auto p = peer_->Accept();
    uint64_t id = idOf(p->ReadLine());
    std::string burst;
    for (int i = 0; i < 70; ++i) {
      burst += "{\"event\":\"AgentsUpdated\",\"params\":{\"i\":" + std::to_string(i) + "}}\r\n";
    }
    p->Write(burst + reply(id, R"("result":{})"));
    p->ReadLine();
  });
  auto c = dial();
  // The reply comes after the burst, so every event has been seen by then.
  ASSERT_FALSE(c->Call(base::Context::Background(), "m", Params(), nullptr));
  auto events = c->Events();
  EXPECT_EQ(events.Size(), kEventQueueSize);
  for (int i = 0; i < 64; ++i) {
    auto ev = events.TryRecv();
    ASSERT_TRUE(ev);
    // Each carries its frame on the connection (no dispatcher numbered it).
    EXPECT_EQ(*ev, (EventEnvelope{"AgentsUpdated", "{\"i\":" + std::to_string(i) + "}", 0,
                                  static_cast<std::uint64_t>(i + 1)}));
  }
  // Six dropped within a second: one line, the first, for the first drop.
  auto drops = logs_->Find("ipc.client_event_dropped");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].level, logging::Level::Warn);
  EXPECT_EQ(testing::AttrText(drops[0], "event"), "AgentsUpdated");
  // dropped is the number of drops the line reports, which is 1 for the first line.
  EXPECT_EQ(testing::AttrText(drops[0], "dropped"), "1");
  c.reset();
  peer.join();
}

// When the queue is full of StatsTick events, the oldest tick makes room: out of 500 ticks and one
// status event, the queue keeps ticks 437 to 499 followed by the status event.
TEST_F(ClientTest, StatisticsTicksGiveWayToStateEvents) {
  // 500 ticks, then the backend goes offline, while nobody reads: the
  // status must not be the event that is lost.
  std::thread peer([&] {
    auto p = peer_->Accept();
    uint64_t id = idOf(p->ReadLine());
    std::string burst;
    for (int i = 0; i < 500; ++i) {
      burst += "{\"event\":\"StatsTick\",\"params\":{\"i\":" + std::to_string(i) + "}}\n";
    }
    burst += "{\"event\":\"BackendStatusChanged\",\"params\":{\"status\":\"offline\"}}\n";
    p->Write(burst + reply(id, R"("result":{})"));
    p->ReadLine();
  });
  auto c = dial();
  ASSERT_FALSE(c->Call(base::Context::Background(), "m", Params(), nullptr));
  auto events = c->Events();
  ASSERT_EQ(events.Size(), kEventQueueSize);
  std::vector<EventEnvelope> got;
  while (auto ev = events.TryRecv()) got.push_back(*ev);
  // The status event is frame 501 because 500 ticks came before it.
  EXPECT_EQ(got.back(), (EventEnvelope{"BackendStatusChanged", "{\"status\":\"offline\"}", 0, 501}));
  // The ticks kept are the latest ones, in order.
  EXPECT_EQ(got.front().Params, "{\"i\":437}");
  // got[62] is the last tick: 63 ticks, numbered 437 to 499, plus the status event fill the 64
  // slots.
  EXPECT_EQ(got[62].Params, "{\"i\":499}");
  // A superseded tick is not a loss worth a warning.
  EXPECT_TRUE(logs_->Find("ipc.client_event_dropped").empty());
  c.reset();
  peer.join();
}

// 5000 ConfigChanged events overflow the queue; the number of drop lines is bounded by the elapsed
// seconds, and the dropped counts they report sum to no more than 5000 minus the events kept.
TEST_F(ClientTest, AFloodOfDroppedEventsLogsABoundedNumberOfLines) {
  constexpr int kEvents = 5000;
  const auto start = std::chrono::steady_clock::now();
  std::thread peer([&] {
    auto p = peer_->Accept();
    uint64_t id = idOf(p->ReadLine());
    std::string burst;
    for (int i = 0; i < kEvents; ++i) burst += "{\"event\":\"ConfigChanged\",\"params\":{}}\n";
    p->Write(burst + reply(id, R"("result":{})"));
    p->ReadLine();
  });
  auto c = dial();
  ASSERT_FALSE(c->Call(base::Context::Background(), "m", Params(), nullptr));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  auto drops = logs_->Find("ipc.client_event_dropped");
  // The first drop at once, then at most one line a second.
  ASSERT_GE(drops.size(), 1u);
  // Example: 0 whole seconds allow up to two lines.
  EXPECT_LE(drops.size(), size_t(seconds.count()) + 2);
  uint64_t counted = 0;
  for (auto& d : drops) counted += std::stoull(testing::AttrText(d, "dropped").value_or("0"));
  EXPECT_LE(counted, uint64_t(kEvents) - kEventQueueSize);
  c.reset();
  peer.join();
}

// Close while a call waits: the call gets a retryable ErrDaemonUnreachable envelope, a second
// Close also returns no error, later calls wrap that envelope in "ipc: call after close", and the
// peer reads the end of the stream.
TEST_F(ClientTest, CloseReleasesWaitingCallsAndIsIdempotent) {
  std::unique_ptr<PeerConn> p;
  std::thread peer([&] { p = peer_->Accept(); });
  auto c = dial();
  peer.join();
  errors::Error callErr;
  std::thread caller([&] { callErr = c->Call(base::Context::Background(), "m", Params(), nullptr); });
  p->ReadLine();  // the call is waiting now
  EXPECT_FALSE(c->Close());
  caller.join();
  EXPECT_EQ(callErr.Text(), "ErrDaemonUnreachable: client closed");
  auto env = errors::AsEnvelope(callErr);
  ASSERT_TRUE(env);
  EXPECT_TRUE(env->Retryable);
  EXPECT_FALSE(c->Close());
  auto after = c->Call(base::Context::Background(), "m", Params(), nullptr);
  EXPECT_EQ(after.Text(), "ipc: call after close: ErrDaemonUnreachable: client closed");
  EXPECT_TRUE(StopsWithin(*c, 2s));
  EXPECT_TRUE(p->ReadRawLine().empty());  // the peer sees the end of the stream
  // Closing is not a failure worth a Debug line.
  EXPECT_TRUE(logs_->Find("ipc.client_read_loop_exit").empty());
}

// Params are encoded before anything is written: raw text that is not JSON fails in marshal, and a
// frame over kMaxFrameBytes fails with errFrameTooLarge; in both cases the peer receives no bytes.
TEST_F(ClientTest, ParamsThatCannotBeEncodedAreNotSent) {
  std::unique_ptr<PeerConn> p;
  std::thread peer([&] { p = peer_->Accept(); });
  auto c = dial();
  peer.join();
  auto err = c->Call(base::Context::Background(), "m", Params::Raw("{broken"), nullptr);
  EXPECT_EQ(err.Text().rfind("ipc: marshal params: json: ", 0), 0u) << err.Text();
  // The org id alone is kMaxFrameBytes long, so the encoded frame has to go over the ceiling.
  err = c->Call(base::Context::Background(), "m", types::SwitchOrgParams{std::string(kMaxFrameBytes, 'x')}, nullptr);
  EXPECT_EQ(err.Text(), "ipc: write frame: ipc: frame exceeds 1 MiB ceiling");
  EXPECT_TRUE(errors::Is(err, errFrameTooLarge));
  EXPECT_FALSE(c->Close());
  EXPECT_TRUE(p->ReadRawLine().empty());  // nothing reached the socket
}

// Forty calls share one connection and are answered in reverse order; each reply carries its own
// id as n, and each call must succeed with an n between 1 and 40.
TEST_F(ClientTest, ConcurrentCallsGetTheirOwnReplies) {
  std::thread peer([&] {
    auto p = peer_->Accept();
    std::vector<uint64_t> ids;
    for (int i = 0; i < 40; ++i) ids.push_back(idOf(p->ReadLine()));
    // Answer in reverse order.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      p->Write(reply(*it, "\"result\":{\"n\":" + std::to_string(*it) + "}"));
    }
  });
  auto c = dial();
  std::vector<std::thread> callers;
  std::atomic<int> good{0};
  for (int i = 0; i < 40; ++i) {
    callers.emplace_back([&] {
      Rec r;
      if (!c->Call(base::Context::Background(), "m", Params(), &r) && r.n >= 1 && r.n <= 40) ++good;
    });
  }
  for (auto& t : callers) t.join();
  peer.join();
  EXPECT_EQ(good.load(), 40);
}

TEST_F(ClientTest, ConcurrentCallsWriteTheirIdsInOrder) {
  // The service expects ids 1, 2, 3 ... on the wire: a call that took its
  // id first also writes its frame first, whatever the threads do.
  std::vector<uint64_t> ids;
  std::thread peer([&] {
    auto p = peer_->Accept();
    // All 64 ids are collected before any reply is sent, so every call has written its frame
    // before any of them returns.
    for (int i = 0; i < 64; ++i) ids.push_back(idOf(p->ReadLine()));
    for (uint64_t id : ids) p->Write(reply(id, "\"result\":{}"));
  });
  auto c = dial();
  std::vector<std::thread> callers;
  for (int i = 0; i < 64; ++i) {
    callers.emplace_back([&] { (void)c->Call(base::Context::Background(), "m", Params(), nullptr); });
  }
  for (auto& t : callers) t.join();
  peer.join();
  ASSERT_EQ(ids.size(), 64u);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
}

TEST_F(ClientTest, TypesRecordsTravelThroughTheirCodec) {
  std::string seen;
  std::thread peer([&] {
    auto p = peer_->Accept();
    seen = p->ReadLine();
    p->Write(reply(idOf(seen), R"("result":{"ok":true,"extra":[1]})"));
    p->Write(reply(idOf(p->ReadLine()), R"("result":{"ok":true, "daemon_uptime_seconds":5})"));
    p->Write(reply(idOf(p->ReadLine()), R"("result":{"ok":"yes"})"));
  });
  auto c = dial();
  types::PingResult r{false, 77};
  // Go's escaping of the params; members the reply lacks keep their values.
  ASSERT_FALSE(c->Call(base::Context::Background(), types::MethodSwitchOrg, types::SwitchOrgParams{"<org&>"}, &r));
  EXPECT_EQ(seen, R"({"id":1,"method":"switchOrg","params":{"org_id":"\u003corg\u0026\u003e"}})");
  EXPECT_EQ(r, (types::PingResult{true, 77}));
  types::RawMessage raw;
  ASSERT_FALSE(c->Call(base::Context::Background(), types::MethodPing, types::PingParams{}, &raw));
  // The peer wrote a space after the comma, but the raw text comes back without it.
  EXPECT_EQ(raw.Text(), R"({"ok":true,"daemon_uptime_seconds":5})");
  auto err = c->Call(base::Context::Background(), types::MethodPing, types::PingParams{}, &r);
  EXPECT_EQ(err.Text(), "ipc: unmarshal result: json: cannot unmarshal string into field PingResult.ok of type bool");
  peer.join();
}

// A failed dial names the socket path along with the system's error text, wrapped once more in
// "ipc: dial".
TEST(ClientDial, FailureNamesThePath) {
  TempDir dir;
  UnixTransport t;
  auto c = Dial(t, dir.join("absent.sock"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(),
            "ipc: dial: ipc: dial unix \"" + dir.join("absent.sock") + "\": connect: no such file or directory");
}

TEST(UnixTransport, RefusesAPeerOfAnotherUser) {
  TempDir dir;
  Peer peer(dir.join("d.sock"));
  std::thread acceptor([&] { peer.Accept(); });
  UnixTransport t;
  // Any uid other than geteuid() will do here; the socket's peer is this same process, so it can
  // never match.
  t.peer_uid = ::geteuid() + 1;
  auto c = t.Dial(peer.path());
  acceptor.join();
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Text(), ::testing::HasSubstr("not by the current user"));
}

TEST(UnixTransport, WriteToAClosedPeerFailsWithoutSignal) {
  // SIGPIPE keeps its default action (the process would die) so that this
  // shows the write itself never raises it.
  auto old = std::signal(SIGPIPE, SIG_DFL);
  TempDir dir;
  Peer peer(dir.join("d.sock"));
  std::unique_ptr<PeerConn> p;
  std::thread acceptor([&] { p = peer.Accept(); });
  UnixTransport t;
  auto c = t.Dial(peer.path());
  acceptor.join();
  ASSERT_TRUE(c);
  p.reset();  // the peer's descriptor is gone
  std::string data(1 << 16, 'x');
  errors::Error err;
  // Several 64 KiB writes may be needed before the closed peer is noticed, since the first ones
  // can still fit into the socket buffer; the loop stops at the first error.
  for (int i = 0; i < 10 && !err; ++i) err = (*c)->Write(data.data(), data.size());
  EXPECT_THAT(err.Text(), ::testing::HasSubstr("broken pipe"));
  std::signal(SIGPIPE, old);
}

TEST(UnixTransport, DialFailsAtOnceWhenTheServiceAcceptsNoMore) {
  // A service that is alive but no longer accepts (stopped, hung) and whose
  // backlog is full: the dial fails instead of waiting for a free slot.
  TempDir dir;
  const std::string path = dir.join("d.sock");
  int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A backlog of 0 keeps the queue of unaccepted connections as short as the system allows.
  ASSERT_EQ(::listen(lfd, 0), 0);
  std::vector<int> queued;
  // Non-blocking connects fill that backlog up to the first refused one, and the listener never
  // accepts any of them.
  for (int i = 0; i < 1000; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      break;
    }
    queued.push_back(fd);
  }
  auto dial = std::async(std::launch::async, [&] {
    UnixTransport t;
    return t.Dial(path);
  });
  // A dial still pending after 5 s counts as waiting; closing the listener afterwards lets get()
  // return in either case.
  const bool ended = dial.wait_for(5s) == std::future_status::ready;
  ::close(lfd);  // releases a dial that still waits
  auto c = dial.get();
  for (int fd : queued) ::close(fd);
  EXPECT_TRUE(ended) << "the dial waited for the service to accept";
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Text(), ::testing::StartsWith("ipc: dial unix \"" + path + "\": connect: "));
}

// A path under directories that do not exist cannot be bound, so Listen fails with the "ipc:
// listen unix" prefix.
TEST(UnixTransport, ListenFailsWhereTheSocketCannotBeCreated) {
  TempDir dir;
  UnixTransport t;
  auto l = t.Listen(dir.join("no/such/dir/d.sock"));
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().Text().rfind("ipc: listen unix ", 0), 0u) << l.error().Text();
}

}  // namespace
}  // namespace brinwex::ipc
