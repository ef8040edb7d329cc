#include "cli/dispatcher/ipc_dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "cli/dispatcher/redial_pace.hpp"
#include "core/base/drop_tally.hpp"
#include "core/base/stop.hpp"
#include "core/base/text.hpp"
#include "core/config/paths.hpp"
#include "core/errors/envelope.hpp"
#include "core/ipc/client.hpp"
#include "core/ipc/discovery.hpp"

namespace brinwex::cli {

struct IPCDispatcher::State : std::enable_shared_from_this<IPCDispatcher::State> {
  explicit State(const IPCDispatcherOptions& o) : pace(o.backoffStart, o.backoffMax, o.lasting) {}

  std::shared_ptr<ipc::Transport> transport;
  std::string socket;
  logging::Logger logger;
  IPCDispatcherOptions opts;

  // Guards cli, cliNumber, acceptedAt and retired (and the refusal of
  // clients once shutdown has begun).
  std::shared_mutex mu;
  std::shared_ptr<ipc::Client> cli;
  // The number of the live client's connection, and when the dashboard
  // accepted a handshake on it.
  std::uint64_t cliNumber = 0;
  std::optional<std::chrono::steady_clock::time_point> acceptedAt;
  // Clients whose connection ended (their reader has shut it): released
  // by the redial task once it is woken, by the next install or by
  // shutdown, never on their own reader thread (which their destructor
  // waits for).
  std::vector<std::shared_ptr<ipc::Client>> retired;
  // Connections dialled so far: each is numbered before its reader starts.
  std::atomic<std::uint64_t> dialled{0};

  // The one queue every client of this dispatcher writes its events into.
  std::shared_ptr<ipc::EventQueue> events;

  // The latest notice of a connection made or ended, kept apart from the
  // events so that none is ever dropped; under noticeMu.
  std::mutex noticeMu;
  base::StopCondition noticeCv;
  app::ConnectionNotice notice;
  bool noticesEnded = false;

  // Stopped once shutdown begins; the redial task runs on this token.
  base::StopSource stop;
  // The kick flag holds at most one kick; the pace of the redials. Under
  // sigMu.
  std::mutex sigMu;
  base::StopCondition sigCv;
  bool kicked = false;
  RedialPace pace;

  // The lines of connections made and lost: the first at once, then at
  // most one a second with the number since (a service that keeps dropping
  // the connection must not flood the log). Under tallyMu.
  std::mutex tallyMu;
  base::DropTally lostTally;
  base::DropTally reconnectTally;

  std::once_flag shutdownOnce;
  base::JThread reconnectTask;

  bool stopping() const { return stop.Token().StopRequested(); }

  void kick() {
    {
      std::lock_guard<std::mutex> g(sigMu);
      kicked = true;
    }
    sigCv.NotifyAll();
  }

  void post(std::uint64_t connection, bool up) {
    {
      std::lock_guard<std::mutex> g(noticeMu);
      if (noticesEnded) return;
      notice = app::ConnectionNotice{connection, up, notice.Seq + 1};
    }
    noticeCv.NotifyAll();
  }

  std::optional<app::ConnectionNotice> nextNotice(std::uint64_t seen, const base::StopToken& waiter) {
    std::unique_lock<std::mutex> lk(noticeMu);
    noticeCv.Wait(lk, waiter, [&] { return noticesEnded || notice.Seq > seen; });
    if (noticesEnded || notice.Seq <= seen) return std::nullopt;
    return notice;
  }

  // Dials a connection numbered n (the client stamps its events and replies
  // with it).
  errors::Result<std::shared_ptr<ipc::Client>> dial(std::uint64_t& n) {
    n = ++dialled;
    ipc::ClientOptions co;
    co.events = events;
    co.connection = n;
    co.onClosed = [w = weak_from_this()](ipc::Client& c) {
      if (auto self = w.lock()) self->connectionEnded(c);
    };
    return ipc::Dial(*transport, socket, logger, std::move(co));
  }

  // Makes c, connection n, the live client; a client that arrives once
  // shutdown has begun is closed instead (false). One whose connection has
  // already ended (the service took it and closed it at once) is not
  // installed: it counts as a connection that ended, and the redial goes on.
  bool install(std::shared_ptr<ipc::Client> c, std::uint64_t n) {
    bool installed = false;
    bool dead = false;
    {
      std::unique_lock<std::shared_mutex> w(mu);
      if (!stopping()) {
        dead = c->Done().StopRequested();
        if (!dead) {
          cli = c;
          cliNumber = n;
          acceptedAt.reset();
          installed = true;
        }
      }
    }
    // The clients of earlier connections are released here, so a service
    // that keeps dropping the link leaves no threads behind.
    releaseRetired();
    if (!installed && !dead) {
      (void)c->Close();
      return false;
    }
    if (dead) {
      {
        std::lock_guard<std::mutex> g(sigMu);
        pace.Ended(std::nullopt);
      }
      kick();
    } else {
      // After it became the live client, so that a call made once the
      // notice is read goes over it.
      post(n, true);
    }
    return true;
  }

  void handshakeAccepted(std::uint64_t n) {
    std::unique_lock<std::shared_mutex> w(mu);
    if (cli && cliNumber == n && !acceptedAt) acceptedAt = std::chrono::steady_clock::now();
  }

  // On c's reader thread, once its connection has ended. When it was the
  // live one, the dashboard learns that its connection is gone, and the
  // next dial waits as the pace says.
  void connectionEnded(ipc::Client& c) {
    bool live = false;
    std::uint64_t number = 0;
    std::optional<std::chrono::milliseconds> acceptedFor;
    {
      std::unique_lock<std::shared_mutex> w(mu);
      if (cli.get() == &c) {
        retired.push_back(std::move(cli));
        cli.reset();
        live = true;
        number = cliNumber;
        if (acceptedAt) {
          acceptedFor =
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *acceptedAt);
        }
      }
    }
    if (stopping()) return;
    if (!live) return;
    {
      std::lock_guard<std::mutex> g(sigMu);
      pace.Ended(acceptedFor);
    }
    post(number, false);
    std::optional<std::uint64_t> report;
    {
      std::lock_guard<std::mutex> g(tallyMu);
      report = lostTally.Drop();
    }
    if (report) logger.Warn("tui.ipc_connection_lost", {{"socket", socket}, {"count", *report}});
    kick();
  }

  // Releases the retired clients outside the lock (their destructors wait
  // for their readers).
  void releaseRetired() {
    std::vector<std::shared_ptr<ipc::Client>> ended;
    {
      std::unique_lock<std::shared_mutex> w(mu);
      ended.swap(retired);
    }
    ended.clear();
  }

  void reconnectLoop(const base::StopToken& stopped) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lk(sigMu);
        if (!sigCv.Wait(lk, stopped, [&] { return kicked; })) return;
        kicked = false;
      }
      // The descriptors and reader threads of ended connections go now, not
      // after the pause before the next dial.
      releaseRetired();
      {
        std::shared_lock<std::shared_mutex> r(mu);
        if (cli) continue;
      }
      for (;;) {
        std::chrono::milliseconds wait;
        {
          std::lock_guard<std::mutex> g(sigMu);
          wait = pace.Next();
        }
        if (wait.count() > 0 && !base::SleepFor(stopped, wait)) return;
        if (stopped.StopRequested()) return;
        std::uint64_t n = 0;
        auto c = dial(n);
        if (c) {
          if (!install(*c, n)) return;
          std::optional<std::uint64_t> report;
          {
            std::lock_guard<std::mutex> g(tallyMu);
            report = reconnectTally.Drop();
          }
          if (report) logger.Info("tui.ipc_reconnected", {{"socket", socket}, {"count", *report}});
          break;
        }
        {
          std::lock_guard<std::mutex> g(sigMu);
          pace.DialFailed();
          wait = pace.Next();
        }
        logger.Debug("tui.ipc_reconnect_failed",
                     {{"socket", socket}, {"err", c.error()}, {"retry_in", base::FormatDuration(wait)}});
      }
    }
  }

  void shutdown() {
    std::call_once(shutdownOnce, [&] {
      // No event is taken from here on.
      events->Refuse();
      stop.RequestStop();

      std::shared_ptr<ipc::Client> c;
      {
        std::unique_lock<std::shared_mutex> w(mu);
        c = std::move(cli);
        cli.reset();
      }
      if (c) (void)c->Close();

      if (reconnectTask.Joinable()) reconnectTask.Join();

      // Releasing the clients waits for their readers, which end once
      // their connection is closed.
      c.reset();
      releaseRetired();
      {
        std::lock_guard<std::mutex> g(noticeMu);
        noticesEnded = true;
      }
      noticeCv.NotifyAll();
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

std::optional<app::ConnectionNotice> IPCDispatcher::NextNotice(std::uint64_t seen, const base::StopToken& stop) {
  return s_->nextNotice(seen, stop);
}

void IPCDispatcher::HandshakeAccepted(std::uint64_t connection) { s_->handshakeAccepted(connection); }

std::optional<std::uint64_t> IPCDispatcher::FramesRead(std::uint64_t connection) {
  std::shared_lock<std::shared_mutex> r(s_->mu);
  if (!s_->cli || s_->cliNumber != connection) return std::nullopt;
  return s_->cli->FramesRead();
}

std::string dispatcherSocketPath(const base::Env& env) {
  const auto dir = config::ResolveConfigDir(env);
  // A published path in a directory that is not ours could name any socket.
  if (dir.refused) return ipc::ResolveSocketPath(dir.path, env);
  return ipc::DialSocketPath(dir.path, env);
}

IPCDispatcherHandle newIPCDispatcherWith(logging::Logger logger, IPCDispatcherOptions opts) {
  auto s = std::make_shared<IPCDispatcher::State>(opts);
  s->socket = opts.socket.empty() ? dispatcherSocketPath() : opts.socket;
  s->transport = opts.transport ? opts.transport : std::make_shared<ipc::UnixTransport>();
  s->logger = std::move(logger);
  s->opts = std::move(opts);
  s->events = std::make_shared<ipc::EventQueue>(s->logger, "tui.ipc_event_drop");

  // The task runs on the dispatcher's own stop, which shutdown requests
  // before it joins the task.
  s->reconnectTask = base::JThread([s] { s->reconnectLoop(s->stop.Token()); });

  std::uint64_t n = 0;
  auto c = s->dial(n);
  if (c) {
    s->install(*c, n);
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
