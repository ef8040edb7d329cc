#include "cli/dispatcher/ipc_dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/base/drop_tally.hpp"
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
  // The number of the live client's connection (under mu).
  std::uint64_t cliNumber = 0;

  // The one queue every client of this dispatcher writes its events into.
  std::shared_ptr<ipc::EventQueue> events;

  // Shutdown flag, set once; the kick flag holds at most one kick.
  std::atomic<bool> stopping{false};
  std::mutex sigMu;
  std::condition_variable sigCv;
  bool kicked = false;
  // Under sigMu: the wait before the next redial, and how many connections
  // were made since the dashboard last accepted a handshake. Only an
  // accepted handshake starts the back-off again: a service that takes the
  // connection and drops it (or answers garbage) is dialled ever more
  // slowly, up to the ceiling, like one that refuses the dial.
  std::chrono::milliseconds backoff{0};
  int unconfirmed = 0;

  // The lines of connections made and lost: the first at once, then at
  // most one a second with the number since (a service that keeps dropping
  // the connection must not flood the log). Under tallyMu.
  std::mutex tallyMu;
  base::DropTally lostTally;
  base::DropTally reconnectTally;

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
    // A connection is counted before it is made: its end may wake the
    // redial loop at once (before it is installed), which must find it
    // counted and wait.
    {
      std::lock_guard<std::mutex> g(sigMu);
      ++unconfirmed;
    }
    auto c = ipc::Dial(*transport, socket, logger, std::move(co));
    if (!c) {
      std::lock_guard<std::mutex> g(sigMu);
      --unconfirmed;
    }
    return c;
  }

  // Makes c the live client; a client that arrives once shutdown has begun
  // is closed instead (false). One whose connection has already ended (the
  // service took it and closed it at once) is not installed: it counts as a
  // connection made, and the redial goes on.
  bool install(std::shared_ptr<ipc::Client> c) {
    std::vector<std::shared_ptr<ipc::Client>> ended;
    bool installed = false;
    bool dead = false;
    std::uint64_t number = 0;
    {
      std::unique_lock<std::shared_mutex> w(mu);
      if (!stopping.load()) {
        dead = c->Done().StopRequested();
        if (!dead) {
          cli = c;
          cliNumber = number = ++connections;
          installed = true;
        }
      }
      ended.swap(retired);
    }
    // The clients of earlier connections are released here, outside the
    // lock, so a service that keeps dropping the link leaves no threads
    // behind.
    ended.clear();
    if (!installed && !dead) {
      (void)c->Close();
      return false;
    }
    if (dead) {
      kick();
    } else {
      noticeConnected(number);
    }
    return true;
  }

  // Tells the dashboard, through the event queue, that a new connection is
  // up (after it became the live client, so a call made once the notice is
  // read goes over it). A notice counts as a state event: it never gives way
  // to statistics.
  void noticeConnected(std::uint64_t n) {
    if (stopping.load()) return;
    (void)events->Offer(ipc::EventEnvelope{"", "", n});
  }

  // The dashboard accepted a handshake: the next loss redials at once and
  // then from the first wait.
  void handshakeAccepted() {
    std::lock_guard<std::mutex> g(sigMu);
    unconfirmed = 0;
    backoff = opts.backoffStart;
  }

  // On c's reader thread, once its connection has ended. When it was the
  // live one, the dashboard learns through the queue that its connection
  // (numbered as its connected notice was) is gone.
  void connectionEnded(ipc::Client& c) {
    bool live = false;
    std::uint64_t number = 0;
    {
      std::unique_lock<std::shared_mutex> w(mu);
      if (cli.get() == &c) {
        retired.push_back(std::move(cli));
        cli.reset();
        live = true;
        number = cliNumber;
      }
    }
    if (stopping.load()) return;
    if (live) (void)events->Offer(ipc::EventEnvelope{"", "", number, true});
    std::optional<std::uint64_t> report;
    {
      std::lock_guard<std::mutex> g(tallyMu);
      report = lostTally.Drop();
    }
    if (report) logger.Warn("tui.ipc_connection_lost", {{"socket", socket}, {"count", *report}});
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
      // A connection made since the last accepted handshake has ended
      // already: wait before dialling again.
      std::chrono::milliseconds wait = opts.backoffStart;
      bool pace = false;
      {
        std::lock_guard<std::mutex> g(sigMu);
        pace = unconfirmed > 0;
        if (pace) wait = backoff;
      }
      if (pace) {
        if (sleepUnlessStopping(wait)) return;
        wait = std::min(wait * 2, opts.backoffMax);
      }
      for (;;) {
        if (stopping.load()) return;
        auto c = dial();
        if (c) {
          {
            std::lock_guard<std::mutex> g(sigMu);
            backoff = wait;
          }
          if (!install(*c)) return;
          std::optional<std::uint64_t> report;
          {
            std::lock_guard<std::mutex> g(tallyMu);
            report = reconnectTally.Drop();
          }
          if (report) logger.Info("tui.ipc_reconnected", {{"socket", socket}, {"count", *report}});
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

void IPCDispatcher::HandshakeAccepted() { s_->handshakeAccepted(); }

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
  s->backoff = s->opts.backoffStart;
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
