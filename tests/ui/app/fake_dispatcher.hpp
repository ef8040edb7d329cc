// An in-process app::IPCDispatcher for the root model's tests: records
// every call (method and params JSON), answers each method from a table
// (a result JSON text or an error; "{}" by default) and hands out an event
// queue the test fills and closes. Also the helpers that run a model's
// commands on the test's thread, batches expanded in order.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tui/program_msg.hpp"
#include "ui/app/ipc_dispatcher.hpp"

namespace brinwex::app::testing {

struct Call {
  std::string method;
  std::string params;
  // How long the caller's context gave the call (zero without a deadline).
  std::chrono::steady_clock::duration budget{};
};

class FakeDispatcher : public IPCDispatcher {
 public:
  FakeDispatcher() : events_(std::make_shared<base::Channel<IPCEventEnvelope>>(64)) {}

  errors::Error Call(const base::Context& ctx, const types::IPCMethod& method, const ipc::Params& params,
                     ipc::ResultRef result) override {
    std::string reply;
    errors::Error err;
    std::function<void()> during;
    {
      std::lock_guard<std::mutex> g(mu_);
      const auto deadline = ctx.Deadline();
      calls_.push_back({method, params.raw().Text(),
                        deadline ? *deadline - std::chrono::steady_clock::now() : std::chrono::steady_clock::duration{}});
      if (auto d = during_.find(method); d != during_.end()) during = d->second;
      auto e = errors_.find(method);
      auto f = failures_.find(method);
      if (f != failures_.end() && f->second.first > 0) {
        --f->second.first;
        err = f->second.second;
      } else if (e != errors_.end()) {
        err = e->second;
      } else if (auto fn = resultFns_.find(method); fn != resultFns_.end()) {
        reply = fn->second();
      } else {
        auto r = results_.find(method);
        reply = r != results_.end() ? r->second : "{}";
      }
    }
    // What happens on the connection while the call waits.
    if (during) during();
    if (block_.load()) {
      // Waits until the caller's context ends (a service that never answers).
      std::mutex m;
      std::condition_variable cv;
      std::unique_lock<std::mutex> lk(m);
      if (auto werr = ctx.Wait(lk, cv, [] { return false; })) return werr;
    }
    if (auto* stamp = result.stamp()) stamp->Connection = connections_.load();
    if (err) return err;
    if (auto* stamp = result.stamp()) stamp->Frame = ++frames_;
    return result.Decode(reply);
  }

  base::Receiver<IPCEventEnvelope> Events() override {
    ++eventsCalls_;
    return base::Receiver<IPCEventEnvelope>(events_);
  }

  void SetResult(const std::string& method, std::string json) {
    std::lock_guard<std::mutex> g(mu_);
    results_[method] = std::move(json);
    errors_.erase(method);
  }
  // Each call of method is answered with what fn returns then.
  void SetResultFn(const std::string& method, std::function<std::string()> fn) {
    std::lock_guard<std::mutex> g(mu_);
    resultFns_[method] = std::move(fn);
  }
  // Runs fn while each call of method waits for its answer.
  void During(const std::string& method, std::function<void()> fn) {
    std::lock_guard<std::mutex> g(mu_);
    during_[method] = std::move(fn);
  }
  void SetError(const std::string& method, errors::Error err) {
    std::lock_guard<std::mutex> g(mu_);
    errors_[method] = std::move(err);
  }
  // An event on the current connection, after every reply so far.
  void Push(std::string event, std::string params) {
    events_->Send({std::move(event), std::move(params), connections_.load(), ++frames_});
  }
  // The next n calls of method fail with err, later ones answer as before.
  void FailNext(const std::string& method, int n, errors::Error err) {
    std::lock_guard<std::mutex> g(mu_);
    failures_[method] = {n, std::move(err)};
  }
  // A new connection: counted, and its notice posted.
  void Connect() { post(++connections_, true); }
  // The current connection has ended: its notice posted.
  void Lose() { post(connections_.load(), false); }
  std::uint64_t Connections() const { return connections_.load(); }
  // The latest notice after seen, or nothing at once when there is none
  // (so that a test running the notice command never waits).
  std::optional<ConnectionNotice> NextNotice(std::uint64_t seen, const base::StopToken&) override {
    std::lock_guard<std::mutex> g(mu_);
    if (notice_.Seq <= seen) return std::nullopt;
    return notice_;
  }
  // The frames read on the current connection (replies and events).
  std::optional<std::uint64_t> FramesRead(std::uint64_t connection) override {
    if (connection != connections_.load()) return std::nullopt;
    return frames_.load();
  }
  // A frame read that reaches nobody: a reply its caller gave up on.
  void Hear() { ++frames_; }
  void HandshakeAccepted(std::uint64_t connection) override {
    std::lock_guard<std::mutex> g(mu_);
    accepted_.push_back(connection);
  }
  std::vector<std::uint64_t> Accepted() const {
    std::lock_guard<std::mutex> g(mu_);
    return accepted_;
  }
  void CloseEvents() { events_->Close(); }
  void BlockCalls(bool on) { block_ = on; }

  std::vector<testing::Call> Calls() const {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  std::vector<std::string> Methods() const {
    std::vector<std::string> out;
    for (const auto& c : Calls()) out.push_back(c.method);
    return out;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> g(mu_);
    calls_.clear();
  }
  int EventsCalls() const { return eventsCalls_.load(); }

 private:
  void post(std::uint64_t connection, bool up) {
    std::lock_guard<std::mutex> g(mu_);
    notice_ = ConnectionNotice{connection, up, notice_.Seq + 1};
  }

  mutable std::mutex mu_;
  std::vector<testing::Call> calls_;
  std::map<std::string, std::string> results_;
  std::map<std::string, std::function<std::string()>> resultFns_;
  std::map<std::string, errors::Error> errors_;
  std::map<std::string, std::function<void()>> during_;
  std::map<std::string, std::pair<int, errors::Error>> failures_;
  std::atomic<std::uint64_t> connections_{0};
  // Frames of every connection, replies and events alike.
  std::atomic<std::uint64_t> frames_{0};
  ConnectionNotice notice_;
  std::vector<std::uint64_t> accepted_;
  std::shared_ptr<base::Channel<IPCEventEnvelope>> events_;
  std::atomic<int> eventsCalls_{0};
  std::atomic<bool> block_{false};
};

// Runs cmd (and every command of a batch, in order) on this thread; the
// messages they return, in order.
inline void RunInto(const tui::Cmd& cmd, std::vector<tui::Msg>& out) {
  if (!cmd) return;
  std::optional<tui::Msg> m = cmd();
  if (!m) return;
  if (const auto* b = m->Get<tui::BatchMsg>()) {
    for (const auto& c : b->cmds) RunInto(c, out);
    return;
  }
  out.push_back(std::move(*m));
}

inline std::vector<tui::Msg> RunCmd(const tui::Cmd& cmd) {
  std::vector<tui::Msg> out;
  RunInto(cmd, out);
  return out;
}

// How many commands cmd stands for (a batch counts its members).
inline int CountCmds(const tui::Cmd& cmd) {
  if (!cmd) return 0;
  return 1;
}

}  // namespace brinwex::app::testing
