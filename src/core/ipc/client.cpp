#include "core/ipc/client.hpp"

#include <condition_variable>
#include <utility>
#include <vector>

#include "core/base/scope_guard.hpp"
#include "core/errors/envelope.hpp"

namespace brinwex::ipc {

// The reply slot of one waiting call: holds one reply, or is closed when
// the call is released without one. A second reply is dropped.
struct Client::Pending {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Envelope> reply;
  // The reply's frame on the connection.
  std::uint64_t frame = 0;
  bool closed = false;

  void Deliver(Envelope env, std::uint64_t n) {
    {
      std::lock_guard<std::mutex> g(m);
      if (closed || reply) return;
      reply = std::move(env);
      frame = n;
    }
    cv.notify_all();
  }

  void Close() {
    {
      std::lock_guard<std::mutex> g(m);
      closed = true;
    }
    cv.notify_all();
  }
};

namespace {

errors::Error unreachable(std::string message) {
  return errors::Error::FromEnvelope(
      errors::ErrorEnvelope{std::string(errors::ErrDaemonUnreachable), std::move(message), true});
}

}  // namespace

Client::Client(std::unique_ptr<Conn> conn, logging::Logger log, ClientOptions options)
    : conn_(std::move(conn)),
      enc_(*conn_),
      dec_(*conn_),
      log_(std::move(log)),
      events_(options.events ? options.events : std::make_shared<EventQueue>(log_, "ipc.client_event_dropped")),
      ownEvents_(!options.events),
      connection_(options.connection),
      onClosed_(std::move(options.onClosed)) {
  reader_ = base::JThread([this] { readLoop(); });
}

Client::~Client() {
  (void)Close();
  (void)conn_->Close();
  if (reader_.Joinable()) reader_.Join();
}

errors::Error Client::Call(const base::Context& ctx, std::string_view method, const Params& params, ResultRef result) {
  if (!params.ok()) return errors::Error::Wrap("ipc: marshal params", params.error());
  if (ReplyStamp* stamp = result.stamp()) *stamp = ReplyStamp{connection_, 0};
  std::unique_lock<std::mutex> sending(sendMu_);
  const uint64_t id = ++nextID_;
  auto slot = std::make_shared<Pending>();
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return errors::Error::Wrap("ipc: call after close", closeErr_);
    pending_.emplace(id, slot);
  }
  base::ScopeGuard unregister([this, id] {
    std::lock_guard<std::mutex> g(mu_);
    pending_.erase(id);
  });

  Envelope req;
  req.ID = id;
  req.Method = std::string(method);
  req.Params = params.raw();
  if (auto err = enc_.Encode(req)) return errors::Error::Wrap("ipc: write frame", err);
  sending.unlock();

  // Registered before the slot's lock is taken: a context that is already
  // cancelled runs the callback on this thread.
  uint64_t handle = ctx.OnCancel([slot] {
    std::lock_guard<std::mutex> g(slot->m);
    slot->cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(slot->m);
  const auto deadline = ctx.Deadline();
  while (!slot->reply && !slot->closed && !ctx.Err()) {
    if (deadline) {
      slot->cv.wait_until(lk, *deadline);
    } else {
      slot->cv.wait(lk);
    }
  }
  std::optional<Envelope> reply = std::move(slot->reply);
  if (reply && result.stamp()) result.stamp()->Frame = slot->frame;
  const bool closed = slot->closed;
  lk.unlock();
  ctx.RemoveOnCancel(handle);

  if (reply) {
    if (reply->Error) return errors::Error::FromEnvelope(*reply->Error);
    const std::string& raw = reply->Result.Text();
    if (result.wanted() && !raw.empty() && raw != "null") {
      if (auto err = result.Decode(raw)) return errors::Error::Wrap("ipc: unmarshal result", err);
    }
    return {};
  }
  if (closed) {
    std::lock_guard<std::mutex> g(mu_);
    if (closeErr_) return closeErr_;
    return unreachable("ipc: connection closed before reply");
  }
  return ctx.Err();
}

void Client::deliver(Envelope env, std::uint64_t frame) {
  std::shared_ptr<Pending> slot;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (auto it = pending_.find(env.ID); it != pending_.end()) slot = it->second;
  }
  if (!slot) {
    // A service that answers what nobody asked must not fill the log.
    if (auto n = orphans_.Drop()) log_.Warn("ipc.client_orphan_response", {{"id", env.ID}, {"count", *n}});
    return;
  }
  slot->Deliver(std::move(env), frame);
}

void Client::readLoop() {
  errors::Error err;
  for (;;) {
    Envelope env;
    if ((err = dec_.Decode(env))) break;
    const std::uint64_t frame = frames_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!env.Event.empty()) {
      events_->Offer(EventEnvelope{std::move(env.Event), env.Params.Text(), connection_, frame});
      continue;
    }
    deliver(std::move(env), frame);
  }
  if (!errors::Is(err, ErrConnClosed)) log_.Debug("ipc.client_read_loop_exit", {{"err", err}});
  // Nothing more is read: the connection ends now, so the service sees it
  // close at once (after a frame it could not take, too), not only when
  // the client is released.
  (void)conn_->Close();
  std::map<uint64_t, std::shared_ptr<Pending>> taken;
  {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
    if (!closeErr_) closeErr_ = err;
    taken.swap(pending_);
  }
  for (auto& [_, slot] : taken) slot->Close();
  done_.RequestStop();
  if (ownEvents_) events_->Close();
  if (onClosed_) onClosed_(*this);
}

errors::Error Client::Close() {
  std::map<uint64_t, std::shared_ptr<Pending>> taken;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return {};
    closed_ = true;
    closeErr_ = unreachable("client closed");
    taken.swap(pending_);
  }
  // Releasing a waiting call only marks its slot and wakes it: it cannot
  // block, so the release always ends well within the 2 s it may take.
  for (auto& [_, slot] : taken) slot->Close();
  return conn_->Close();
}

errors::Result<std::shared_ptr<Client>> Dial(Transport& transport, const std::string& path,
                                             std::optional<logging::Logger> logger, ClientOptions options) {
  auto conn = transport.Dial(path);
  if (!conn) return errors::Error::Wrap("ipc: dial", conn.error());
  logging::Logger base = logger ? std::move(*logger) : logging::Default();
  return std::make_shared<Client>(std::move(*conn), base.With({{"subsystem", "ipc.client"}}), std::move(options));
}

}  // namespace brinwex::ipc
