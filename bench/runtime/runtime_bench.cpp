// The dashboard's runtime under it: a pushed event's way from the service's
// write on the socket to the frame's bytes (through the IPC client, the
// dispatcher's queue, the event pump on a command thread and the program's
// loop), beside the baseline of the same write reaching the dispatcher's
// queue alone; and the threads an idle program starts per second with a
// 120 ms timer running (the dashboard's spinner).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/dispatcher/ipc_dispatcher.hpp"
#include "core/ipc/transport.hpp"
#include "tui/program.hpp"

namespace {

using namespace brinwex;
using Clock = std::chrono::steady_clock;

// A service that accepts one connection and writes what it is told to.
class Service {
 public:
  Service() {
    char tmpl[] = "/tmp/bwx-runtime-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/d.sock";
    ipc::UnixTransport t;
    listener_ = std::move(t.Listen(path_).value());
    accept_ = std::thread([this] {
      auto c = listener_->Accept();
      std::lock_guard<std::mutex> g(mu_);
      if (c) conn_ = std::move(*c);
    });
  }
  ~Service() {
    (void)listener_->Close();
    accept_.join();
    if (conn_) (void)conn_->Close();
    std::filesystem::remove_all(dir_);
  }
  const std::string& path() const { return path_; }
  bool Push(const std::string& line) {
    std::lock_guard<std::mutex> g(mu_);
    return conn_ && !conn_->Write(line.data(), line.size());
  }
  bool Connected() {
    std::lock_guard<std::mutex> g(mu_);
    return conn_ != nullptr;
  }

 private:
  std::string dir_, path_;
  std::unique_ptr<ipc::Listener> listener_;
  std::mutex mu_;
  std::unique_ptr<ipc::Conn> conn_;
  std::thread accept_;
};

struct Shown {
  std::string seq;
};

// Shows the sequence number of the last event; one pump outstanding.
class PumpModel : public tui::Model {
 public:
  explicit PumpModel(std::shared_ptr<app::IPCDispatcher> d) : d_(std::move(d)) {}
  tui::Cmd Init() override { return pump(); }
  tui::Cmd Update(const tui::Msg& msg) override {
    if (auto* s = msg.Get<Shown>()) {
      seq_ = s->seq;
      return pump();
    }
    if (msg.Is<tui::KeyMsg>()) return tui::Quit();
    return {};
  }
  // Every cell of the mark differs from the last event's, so the renderer,
  // which writes only the cells that change, writes the whole mark.
  std::string View() const override { return "event " + mark(std::atoi(seq_.c_str())); }
  static std::string mark(int seq) { return std::string(8, char('a' + seq % 26)); }

 private:
  tui::Cmd pump() const {
    return [d = d_](base::StopToken stop) -> std::optional<tui::Msg> {
      auto ev = d->Events().Recv(stop);
      if (!ev) return std::nullopt;
      return tui::Msg(Shown{ev->Params});
    };
  }
  std::shared_ptr<app::IPCDispatcher> d_;
  std::string seq_;
};

void report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

std::string eventLine(int i) { return "{\"event\":\"AgentsUpdated\",\"params\":" + std::to_string(i) + "}\n"; }

// Baseline: the service's write to the event in the dispatcher's queue.
void BM_EventToQueue(benchmark::State& state) {
  Service svc;
  cli::IPCDispatcherOptions o;
  o.socket = svc.path();
  auto h = cli::newIPCDispatcherWith(logging::Logger(), o);
  while (!svc.Connected()) std::this_thread::yield();
  auto events = h.dispatcher->Events();
  std::vector<double> us;
  int i = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!svc.Push(eventLine(++i))) state.SkipWithError("write failed");
    auto ev = events.Recv();
    const auto t1 = Clock::now();
    if (!ev) state.SkipWithError("queue ended");
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  report(state, us);
  h.shutdown();
}
BENCHMARK(BM_EventToQueue)->UseRealTime()->Iterations(2000);

// The service's write to the bytes of the frame that shows the event.
void BM_EventToFrame(benchmark::State& state) {
  Service svc;
  cli::IPCDispatcherOptions o;
  o.socket = svc.path();
  auto h = cli::newIPCDispatcherWith(logging::Logger(), o);
  while (!svc.Connected()) std::this_thread::yield();
  int p[2];
  if (::pipe(p) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  PumpModel model(h.dispatcher);
  tui::Options opts;
  opts.no_input = true;
  opts.signals = false;
  opts.size = tui::Size{80, 24};
  opts.output = base::File::FromFd(p[1]);
  opts.max_fps = 1000000;  // no frame cap: the hand-offs alone
  tui::Program program(model, opts);
  std::thread runner([&] { (void)program.Run(); });
  std::vector<double> us;
  std::string seen;
  char buf[4096];
  int i = 0;
  for (auto _ : state) {
    const std::string want = PumpModel::mark(++i);
    const auto t0 = Clock::now();
    if (!svc.Push(eventLine(i))) state.SkipWithError("write failed");
    for (;;) {
      // A frame that never comes ends the benchmark instead of hanging it.
      pollfd pfd{p[0], POLLIN, 0};
      if (::poll(&pfd, 1, 30'000) != 1) {
        state.SkipWithError("no frame for the event within 30 s");
        break;
      }
      const ssize_t n = ::read(p[0], buf, sizeof buf);
      if (n <= 0) {
        state.SkipWithError("output ended");
        break;
      }
      seen.append(buf, size_t(n));
      if (seen.find(want) != std::string::npos) break;
    }
    const auto t1 = Clock::now();
    seen.clear();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  report(state, us);
  program.Quit();
  // Drain what the last frame writes so the program can end.
  std::thread drain([&] {
    while (::read(p[0], buf, sizeof buf) > 0) {
    }
  });
  runner.join();
  ::close(p[1]);
  drain.join();
  ::close(p[0]);
  h.shutdown();
}
BENCHMARK(BM_EventToFrame)->UseRealTime()->Iterations(2000);

// Threads the program starts while idle with a 120 ms timer chain, per
// second (each tick changes nothing on screen).
struct SpinTick {};
class IdleModel : public tui::Model {
 public:
  tui::Cmd Init() override { return tick(); }
  tui::Cmd Update(const tui::Msg& msg) override {
    changed_ = false;
    if (msg.Is<SpinTick>()) return tick();
    changed_ = true;
    return {};
  }
  std::string View() const override { return "idle"; }
  bool ViewChanged() const override { return changed_; }

 private:
  static tui::Cmd tick() {
    return tui::Tick(std::chrono::milliseconds(120), [](tui::TickTime) { return tui::Msg(SpinTick{}); });
  }
  bool changed_ = true;
};

void BM_IdleThreadsPerSecond(benchmark::State& state) {
  for (auto _ : state) {
    IdleModel model;
    std::atomic<int> started{0};
    tui::Options opts;
    opts.no_input = true;
    opts.signals = false;
    opts.size = tui::Size{80, 24};
    opts.output = base::File::Buffer();
    opts.start_thread = [&started](std::function<void()> body) {
      ++started;
      return base::JThread(std::move(body));
    };
    tui::Program program(model, opts);
    const auto t0 = Clock::now();
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      program.Quit();
    });
    (void)program.Run();
    stopper.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["threads_per_s"] = started.load() / secs;
  }
}
BENCHMARK(BM_IdleThreadsPerSecond)->UseRealTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
