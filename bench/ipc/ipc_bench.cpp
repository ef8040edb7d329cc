// Round trip of "ping" through ipc::Client against an in-process peer on a
// real unix socket: calls per second and the p50/p99 latency of one call,
// from one caller and from several callers sharing the client. Also the
// cost of encoding and decoding one frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ipc/client.hpp"
#include "core/ipc/frame.hpp"
#include "core/types/methods.hpp"

namespace {

using namespace brinwex;
using Clock = std::chrono::steady_clock;

// Answers every request line with a ping result, as a service would.
class Peer {
 public:
  Peer() {
    char tmpl[] = "/tmp/bwx-ipc-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/d.sock";
    ipc::UnixTransport t;
    listener_ = std::move(t.Listen(path_).value());
    thread_ = std::thread([this] { serve(); });
  }
  ~Peer() {
    (void)listener_->Close();
    if (conn_) (void)conn_->Close();
    thread_.join();
    std::filesystem::remove_all(dir_);
  }
  const std::string& path() const { return path_; }

 private:
  void serve() {
    auto c = listener_->Accept();
    if (!c) return;
    conn_ = std::move(*c);
    std::string buf;
    char chunk[65536];
    for (;;) {
      auto n = conn_->Read(chunk, sizeof chunk);
      if (!n) return;
      buf.append(chunk, *n);
      std::string out;
      size_t lf;
      while ((lf = buf.find('\n')) != std::string::npos) {
        auto at = buf.find("\"id\":");
        unsigned long long id = at < lf ? std::strtoull(buf.c_str() + at + 5, nullptr, 10) : 0;
        out += "{\"id\":" + std::to_string(id) + ",\"result\":{\"ok\":true,\"daemon_uptime_seconds\":42}}\n";
        buf.erase(0, lf + 1);
      }
      if (!out.empty() && conn_->Write(out.data(), out.size())) return;
    }
  }

  std::string dir_;
  std::string path_;
  std::unique_ptr<ipc::Listener> listener_;
  std::unique_ptr<ipc::Conn> conn_;
  std::thread thread_;
};

struct Shared {
  std::unique_ptr<Peer> peer;
  std::shared_ptr<ipc::Client> client;
  std::mutex mu;
  std::vector<double> samples_us;
  int reported = 0;
};
Shared* shared = nullptr;

void reportLatency(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_PingRoundTrip(benchmark::State& state) {
  if (state.thread_index() == 0) {
    shared = new Shared;
    shared->peer = std::make_unique<Peer>();
    ipc::UnixTransport t;
    shared->client = std::move(ipc::Dial(t, shared->peer->path()).value());
  }
  // Every thread waits for the set-up above before its timed loop starts.
  std::vector<double> mine;
  mine.reserve(1 << 16);
  auto ctx = base::Context::Background();
  for (auto _ : state) {
    types::PingResult r;
    auto t0 = Clock::now();
    auto err = shared->client->Call(ctx, types::MethodPing, types::PingParams{}, &r);
    auto t1 = Clock::now();
    if (err || !r.OK) {
      state.SkipWithError(err ? err.Text().c_str() : "ping not ok");
      break;
    }
    mine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  {
    std::lock_guard<std::mutex> g(shared->mu);
    shared->samples_us.insert(shared->samples_us.end(), mine.begin(), mine.end());
    ++shared->reported;
  }
  if (state.thread_index() == 0) {
    // Thread 0 reports once every thread has handed in its samples.
    for (;;) {
      std::lock_guard<std::mutex> g(shared->mu);
      if (shared->reported == state.threads()) break;
    }
    reportLatency(state, shared->samples_us);
    (void)shared->client->Close();
    delete shared;
    shared = nullptr;
  }
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PingRoundTrip)->UseRealTime()->MinTime(1.0)->Threads(4);

// One frame through the writer's encoding and the reader's decoding.
void BM_FrameCodec(benchmark::State& state) {
  types::IPCEnvelope req;
  req.ID = 12345;
  req.Method = types::MethodGetStats;
  req.Params = types::RawMessage::Of(types::GetStatsParams{"today"});
  const std::string reply =
      R"({"id":12345,"result":{"snap":{"window":"today","as_of":"2026-03-01T09:30:00Z","agents":[{"agent_id":"claude-code","tokens_in_pre":1840000,"tokens_in_post":1105000,"tokens_out":214000,"tokens_saved":735000,"calls":312,"fail_open_count":0}],"comparative_baseline_usd":11.84},"as_of":"2026-03-01T09:30:00Z"}})";
  for (auto _ : state) {
    auto text = ipc::MarshalEnvelope(req);
    types::IPCEnvelope in;
    auto err = ipc::UnmarshalEnvelope(reply, in);
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(err);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameCodec);

}  // namespace
