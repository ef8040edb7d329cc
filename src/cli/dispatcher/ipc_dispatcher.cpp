#include "cli/dispatcher/ipc_dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/base/text.hpp"
#include "core/config/paths.hpp"
#include "core/errors/envelope.hpp"
#include "core/ipc/client.hpp"
#include "core/ipc/discovery.hpp"

namespace brinwex::cli {

struct IPCDispatcher::State : std::enable_shared_from_this<IPCDispatcher::State> {
  std::shared_ptr<ipc::Transport> transport;
  std::string socket;
  logging::Logger logger;
  IPCDispatcherOptions opts;

  // Guards cli and retired (and the refusal of clients once shutdown has
  // begun).
  std::shared_mutex mu;
  std::shared_ptr<ipc::Client> cli;
  // Clients whose connection ended: released by the next install or by
  // shutdown, never on their own reader thread (which their destructor
  // waits for).
  std::vector<std::shared_ptr<ipc::Client>> retired;
  // Connections made so far; each one queues a notice for the dashboard.
  std::atomic<std::uint64_t> connections{0};

  // The one queue every client of this dispatcher writes its events into.
  std::shared_ptr<ipc::EventQueue> events;

  // Shutdown flag, set once; the kick flag holds at most one kick.
  std::atomic<bool> stopping{false};
  std::mutex sigMu;
  std::condition_variable sigCv;
  bool kicked = false;

  std::once_flag shutdownOnce;
  std::thread reconnectTask;

  void kick() {
    {
      std::lock_guard<std::mutex> g(sigMu);
      kicked = true;
    }
    sigCv.notify_all();
  }

  // Waits for d or until shutdown begins; true when it began.
  bool sleepUnlessStopping(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lk(sigMu);
    return sigCv.wait_for(lk, d, [&] { return stopping.load(); });
  }

  errors::Result<std::shared_ptr<ipc::Client>> dial() {
    ipc::ClientOptions co;
    co.events = events;
    co.onClosed = [w = weak_from_this()](ipc::Client& c) {
      if (auto self = w.lock()) self->connectionEnded(c);
    };
    return ipc::Dial(*transport, socket, logger, std::move(co));
  }

  // Makes c the live client; a client that arrives once shutdown has begun
  // is closed instead.
  bool install(std::shared_ptr<ipc::Client> c) {
    std::vector<std::shared_ptr<ipc::Client>> ended;
    bool installed = false;
    {
      std::unique_lock<std::shared_mutex> w(mu);
      if (!stopping.load()) {
        cli = c;
        installed = true;
      }
      ended.swap(retired);
    }
    // The clients of earlier connections are released here, outside the
    // lock, so a service that keeps dropping the link leaves no threads
    // behind.
    ended.clear();
    if (installed) noticeConnected();
    if (installed) return true;
    (void)c->Close();
    return false;
  }

  // Tells the dashboard, through the event queue, that a new connection is
  // up (after it became the live client, so a call made once the notice is
  // read goes over it). A notice counts as a state event: it never gives way
  // to statistics.
  void noticeConnected() {
    if (stopping.load()) return;
    const std::uint64_t n = ++connections;
    (void)events->Offer(ipc::EventEnvelope{"", "", n});
  }

  // On c's reader thread, once its connection has ended.
  void connectionEnded(ipc::Client& c) {
    {
      std::unique_lock<std::shared_mutex> w(mu);
      if (cli.get() == &c) {
        retired.push_back(std::move(cli));
        cli.reset();
      }
    }
    if (stopping.load()) return;
    logger.Warn("tui.ipc_connection_lost", {{"socket", socket}});
    kick();
  }

  void reconnectLoop() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lk(sigMu);
        sigCv.wait(lk, [&] { return kicked || stopping.load(); });
        if (stopping.load()) return;
        kicked = false;
      }
      {
        std::shared_lock<std::shared_mutex> r(mu);
        if (cli) continue;
      }
      auto wait = opts.backoffStart;
      for (;;) {
        if (stopping.load()) return;
        auto c = dial();
        if (c) {
          if (!install(*c)) return;
          logger.Info("tui.ipc_reconnected", {{"socket", socket}});
          break;
        }
        logger.Debug("tui.ipc_reconnect_failed",
                     {{"socket", socket}, {"err", c.error()}, {"retry_in", base::FormatDuration(wait)}});
        if (sleepUnlessStopping(wait)) return;
        wait = std::min(wait * 2, opts.backoffMax);
      }
    }
  }

  void shutdown() {
    std::call_once(shutdownOnce, [&] {
      // No event is taken from here on.
      events->Refuse();
      stopping = true;
      { std::lock_guard<std::mutex> g(sigMu); }
      sigCv.notify_all();

      std::shared_ptr<ipc::Client> c;
      std::vector<std::shared_ptr<ipc::Client>> ended;
      {
        std::unique_lock<std::shared_mutex> w(mu);
        c = std::move(cli);
        cli.reset();
      }
      if (c) (void)c->Close();

      if (reconnectTask.joinable()) reconnectTask.join();

      // Releasing the clients waits for their readers, which end once
      // their connection is closed.
      c.reset();
      {
        std::unique_lock<std::shared_mutex> w(mu);
        ended.swap(retired);
      }
      ended.clear();
      events->Close();
    });
  }
};

IPCDispatcher::~IPCDispatcher() { Shutdown(); }

void IPCDispatcher::Shutdown() { s_->shutdown(); }

const std::string& IPCDispatcher::socket() const { return s_->socket; }

size_t IPCDispatcher::clientsHeld() const {
  std::shared_lock<std::shared_mutex> r(s_->mu);
  return s_->retired.size() + (s_->cli ? 1 : 0);
}

errors::Error IPCDispatcher::Call(const base::Context& ctx, const types::IPCMethod& method, const ipc::Params& params,
                                  ipc::ResultRef result) {
  std::shared_ptr<ipc::Client> c;
  {
    std::shared_lock<std::shared_mutex> r(s_->mu);
    c = s_->cli;
  }
  if (c) return c->Call(ctx, method, params, result);
  s_->kick();
  return errors::NewError(errors::ErrDaemonUnreachable, "ipc: daemon unreachable");
}

base::Receiver<app::IPCEventEnvelope> IPCDispatcher::Events() { return s_->events->Receiver(); }

std::uint64_t IPCDispatcher::Connections() const { return s_->connections.load(); }

std::string dispatcherSocketPath(const base::Env& env) {
  const auto dir = config::ResolveConfigDir(env);
  // A published path in a directory that is not ours could name any socket.
  if (dir.refused) return ipc::ResolveSocketPath(dir.path, env);
  return ipc::DialSocketPath(dir.path, env);
}

IPCDispatcherHandle newIPCDispatcherWith(logging::Logger logger, IPCDispatcherOptions opts) {
  auto s = std::make_shared<IPCDispatcher::State>();
  s->socket = opts.socket.empty() ? dispatcherSocketPath() : opts.socket;
  s->transport = opts.transport ? opts.transport : std::make_shared<ipc::UnixTransport>();
  s->logger = std::move(logger);
  s->opts = std::move(opts);
  s->events = std::make_shared<ipc::EventQueue>(s->logger, "tui.ipc_event_drop");

  s->reconnectTask = std::thread([s] { s->reconnectLoop(); });

  auto c = s->dial();
  if (c) {
    s->install(*c);
  } else {
    s->logger.Warn("tui.ipc_dial_failed", {{"socket", s->socket}, {"err", c.error()}});
    s->kick();
  }

  auto d = std::make_shared<IPCDispatcher>(s);
  return IPCDispatcherHandle{d, [s] { s->shutdown(); }};
}

IPCDispatcherHandle newIPCDispatcher(logging::Logger logger) {
  return newIPCDispatcherWith(std::move(logger), IPCDispatcherOptions{});
}

}  // namespace brinwex::cli
