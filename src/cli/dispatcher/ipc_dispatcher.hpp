// IPCDispatcher: the command line's front for brinwexd's socket. It wraps
// the current ipc::Client, redials in the background after a loss (200 ms
// doubling to 5 s) and moves pushed events into a queue of 64 for the
// dashboard. A call while no connection is up fails at once with the
// "ErrDaemonUnreachable" envelope "ipc: daemon unreachable" and kicks the
// redial. One dispatcher per need (dashboard, org command, sign-out,
// sign-in hand-over); its shutdown closes the connection, waits for the
// redial task and at most 2 s for the forwarding tasks, then ends the event
// queue. Creating one never fails. Being an app::IPCDispatcher, it is also
// an ipc::Caller: the org commands' Dispatcher and sign-out's.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cli/logout_dispatcher.hpp"
#include "cli/org/dispatcher.hpp"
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
  // How long shutdown waits for the forwarding tasks.
  std::chrono::milliseconds forwardersWait{2000};
};

class IPCDispatcher final : public app::IPCDispatcher {
 public:
  struct State;
  explicit IPCDispatcher(std::shared_ptr<State> s) : s_(std::move(s)) {}
  // Shuts down when nobody did.
  ~IPCDispatcher() override;

  errors::Error Call(const base::Context& ctx, const types::IPCMethod& method, const ipc::Params& params,
                     ipc::ResultRef result) override;
  ipc::Receiver<app::IPCEventEnvelope> Events() override;
  // Each connection (the first dial and every redial) also queues a notice
  // envelope carrying its number.
  std::uint64_t Connections() const override;

  // Runs once, however often it is called.
  void Shutdown();
  const std::string& socket() const;
  // Forwarding tasks whose threads are not yet released (for tests).
  size_t forwardingTasksHeld() const;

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

// Dials once, starts the redial task, and the forwarding task when the dial
// succeeded. logger receives the dispatcher's records and its client's.
IPCDispatcherHandle newIPCDispatcher(logging::Logger logger);
IPCDispatcherHandle newIPCDispatcherWith(logging::Logger logger, IPCDispatcherOptions opts);

// The org commands' factory: a dispatcher over the process-wide default
// logger and its shutdown as the clean-up. Never fails.
errors::Result<org::DispatcherLease> orgDispatcherFactory();

}  // namespace brinwex::cli
