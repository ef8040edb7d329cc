#include "cli/dispatcher/ipc_dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/base/text.hpp"
#include "core/config/paths.hpp"
#include "core/errors/envelope.hpp"
#include "core/ipc/client.hpp"
#include "core/ipc/discovery.hpp"

namespace brinwex::cli {

namespace {

constexpr size_t kEventQueueSize = 64;

struct Forwarder {
  std::thread thread;
  std::atomic<bool> finished{false};
};

}  // namespace

struct IPCDispatcher::State : std::enable_shared_from_this<IPCDispatcher::State> {
  std::shared_ptr<ipc::Transport> transport;
  std::string socket;
  logging::Logger logger;
  IPCDispatcherOptions opts;

  // Guards cli only (and the refusal of clients once shutdown has begun).
  std::shared_mutex mu;
  std::shared_ptr<ipc::Client> cli;
  // Connections made so far; each one queues a notice for the dashboard.
  std::atomic<std::uint64_t> connections{0};

  std::shared_ptr<ipc::Queue<app::IPCEventEnvelope>> events =
      std::make_shared<ipc::Queue<app::IPCEventEnvelope>>(kEventQueueSize);

  // Shutdown flag, set once; the kick flag holds at most one kick.
  std::atomic<bool> stopping{false};
  std::mutex sigMu;
  std::condition_variable sigCv;
  bool kicked = false;

  // Held while an event is checked against shutdown and queued, so that no
  // event is delivered once shutdown has begun.
  std::mutex deliverMu;

  std::once_flag shutdownOnce;
  std::thread reconnectTask;

  std::mutex pumpMu;
  std::condition_variable pumpCv;
  int pumpCount = 0;
  std::list<std::shared_ptr<Forwarder>> forwarders;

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

  // Makes c the live client and starts its forwarding task; a client that
  // arrives once shutdown has begun is closed instead.
  bool install(std::shared_ptr<ipc::Client> c) {
    std::list<std::shared_ptr<Forwarder>> ended;
    bool installed = false;
    {
      std::unique_lock<std::shared_mutex> w(mu);
      if (!stopping.load()) {
        cli = c;
        ended = startForwarder(c);
        installed = true;
      }
    }
    if (installed) noticeConnected();
    // The tasks of earlier connections that have ended are released here,
    // so a service that keeps dropping the link leaves no threads behind.
    for (auto& fw : ended) fw->thread.join();
    if (installed) return true;
    (void)c->Close();
    return false;
  }

  // Tells the dashboard, through the event queue, that a new connection is
  // up (after it became the live client, so a call made once the notice is
  // read goes over it).
  void noticeConnected() {
    bool placed;
    std::uint64_t n;
    {
      std::lock_guard<std::mutex> g(deliverMu);
      if (stopping.load()) return;
      n = ++connections;
      placed = events->TrySend(app::IPCEventEnvelope{"", "", n});
    }
    if (!placed) logger.Warn("tui.ipc_event_drop", {{"event", "connected"}});
  }

  // Starts c's forwarding task; gives back the tasks that have ended, for
  // the caller to join outside the locks.
  std::list<std::shared_ptr<Forwarder>> startForwarder(const std::shared_ptr<ipc::Client>& c) {
    auto fw = std::make_shared<Forwarder>();
    std::list<std::shared_ptr<Forwarder>> ended;
    std::lock_guard<std::mutex> g(pumpMu);
    for (auto it = forwarders.begin(); it != forwarders.end();) {
      auto next = std::next(it);
      if ((*it)->finished) ended.splice(ended.end(), forwarders, it);
      it = next;
    }
    ++pumpCount;
    forwarders.push_back(fw);
    fw->thread = std::thread([self = shared_from_this(), c, fw] {
      self->pumpEvents(c);
      {
        std::lock_guard<std::mutex> g2(self->pumpMu);
        --self->pumpCount;
        fw->finished = true;
      }
      self->pumpCv.notify_all();
    });
    return ended;
  }

  void pumpEvents(std::shared_ptr<ipc::Client> c) {
    auto rx = c->Events();
    while (auto ev = rx.Recv()) {
      bool placed;
      {
        std::lock_guard<std::mutex> g(deliverMu);
        if (stopping.load()) return;
        placed = events->TrySend(app::IPCEventEnvelope{ev->Event, std::move(ev->Params)});
      }
      if (!placed) logger.Warn("tui.ipc_event_drop", {{"event", ev->Event}});
    }
    {
      std::unique_lock<std::shared_mutex> w(mu);
      if (cli == c) cli.reset();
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
        auto c = ipc::Dial(*transport, socket, logger);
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
      {
        std::lock_guard<std::mutex> g(deliverMu);
        stopping = true;
      }
      { std::lock_guard<std::mutex> g(sigMu); }
      sigCv.notify_all();

      std::shared_ptr<ipc::Client> c;
      {
        std::unique_lock<std::shared_mutex> w(mu);
        c = std::move(cli);
        cli.reset();
      }
      if (c) (void)c->Close();

      if (reconnectTask.joinable()) reconnectTask.join();

      std::list<std::shared_ptr<Forwarder>> fws;
      {
        std::unique_lock<std::mutex> lk(pumpMu);
        pumpCv.wait_for(lk, opts.forwardersWait, [&] { return pumpCount == 0; });
        fws.swap(forwarders);
      }
      // A task still running past the bound keeps the shared state alive
      // and can no longer deliver (stopping is set, the queue is closed).
      for (auto& fw : fws) {
        if (fw->finished) {
          fw->thread.join();
        } else {
          fw->thread.detach();
        }
      }
      events->Close();
    });
  }
};

IPCDispatcher::~IPCDispatcher() { Shutdown(); }

void IPCDispatcher::Shutdown() { s_->shutdown(); }

const std::string& IPCDispatcher::socket() const { return s_->socket; }

size_t IPCDispatcher::forwardingTasksHeld() const {
  std::lock_guard<std::mutex> g(s_->pumpMu);
  return s_->forwarders.size();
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

ipc::Receiver<app::IPCEventEnvelope> IPCDispatcher::Events() {
  return ipc::Receiver<app::IPCEventEnvelope>(s_->events);
}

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

  s->reconnectTask = std::thread([s] { s->reconnectLoop(); });

  auto c = ipc::Dial(*s->transport, s->socket, s->logger);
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

errors::Result<org::DispatcherLease> orgDispatcherFactory() {
  auto h = newIPCDispatcher(logging::Default());
  return org::DispatcherLease{h.dispatcher, h.shutdown};
}

}  // namespace brinwex::cli
