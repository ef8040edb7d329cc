// IPCDispatcher: the command line's front for brinwexd's socket. It wraps
// the current ipc::Client, redials in the background after a loss (200 ms
// doubling to 5 s, see RedialPace: also after a connection that ends before
// it has lasted, with an accepted handshake, for 10 s), holds the one event
// queue (64, "tui.ipc_event_drop") for the dashboard that each of its
// clients writes into directly, and posts a notice of each connection made
// and ended, apart from the events. Each connection is numbered; its
// events and the stamps of its replies carry the number. A call while no
// connection is up fails at once with the "ErrDaemonUnreachable" envelope
// "ipc: daemon unreachable" and kicks the redial. One dispatcher per need
// (dashboard, org command, sign-out, sign-in hand-over); its shutdown stops
// taking events, closes the connection, waits for the redial task and the
// connection's reader, then ends the event queue. Creating one never fails.
// Being an app::IPCDispatcher, it is also an ipc::Caller: the org
// commands' Dispatcher and sign-out's.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/base/env.hpp"
#include "core/ipc/transport.hpp"
#include "core/logging/logger.hpp"
#include "ui/app/ipc_dispatcher.hpp"

namespace brinwex::cli {

// Seams for tests; newIPCDispatcher uses the defaults.
struct IPCDispatcherOptions {
  // The socket path; empty: dispatcherSocketPath().
  std::string socket;
  // How to dial; empty: a UnixTransport.
  std::shared_ptr<ipc::Transport> transport;
  // The redial back-off: first wait, doubled up to the ceiling.
  std::chrono::milliseconds backoffStart{200};
  std::chrono::milliseconds backoffMax{5000};
  // How long a connection must last after its accepted handshake for its
  // end to start the back-off again.
  std::chrono::milliseconds lasting{10000};
};

class IPCDispatcher final : public app::IPCDispatcher {
 public:
  struct State;
  explicit IPCDispatcher(std::shared_ptr<State> s) : s_(std::move(s)) {}
  // Shuts down when nobody did.
  ~IPCDispatcher() override;

  errors::Error Call(const base::Context& ctx, const types::IPCMethod& method, const ipc::Params& params,
                     ipc::ResultRef result) override;
  base::Receiver<app::IPCEventEnvelope> Events() override;
  // Each connection (the first dial and every redial) posts a notice
  // carrying its number, and so does its end.
  std::optional<app::ConnectionNotice> NextNotice(std::uint64_t seen, const base::StopToken& stop) override;
  void HandshakeAccepted(std::uint64_t connection) override;
  // The live client's count, when connection is its number.
  std::optional<std::uint64_t> FramesRead(std::uint64_t connection) override;

  // Runs once, however often it is called.
  void Shutdown();
  const std::string& socket() const;
  // Clients (the live one and those of lost connections) whose reader
  // threads are not yet released (for tests).
  size_t clientsHeld() const;

 private:
  std::shared_ptr<State> s_;
};

struct IPCDispatcherHandle {
  std::shared_ptr<IPCDispatcher> dispatcher;
  std::function<void()> shutdown;
};

// The socket path of a new dispatcher: ipc::DialSocketPath over
// config::ResolveConfigDir; only ipc::ResolveSocketPath when that directory
// is refused.
std::string dispatcherSocketPath(const base::Env& env = base::Env::Process());

// Dials once (the client writes its events into the dispatcher's queue) and
// starts the redial task. logger receives the dispatcher's records and its
// client's.
IPCDispatcherHandle newIPCDispatcher(logging::Logger logger);
IPCDispatcherHandle newIPCDispatcherWith(logging::Logger logger, IPCDispatcherOptions opts);

}  // namespace brinwex::cli
