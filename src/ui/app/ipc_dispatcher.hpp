// What the dashboard needs of its link to brinwexd: Call (ipc::Caller), safe
// from any number of threads at once, and Events, the queue of pushed events
// that ends when the link shuts down. The command line's IPCDispatcher
// implements it; tests use fakes. Failures are errors::Error values (an
// "ErrDaemonUnreachable" envelope while the service is unreachable).
#pragma once

#include <cstdint>
#include <string>

#include "core/ipc/caller.hpp"
#include "core/ipc/queue.hpp"

namespace brinwex::app {

// One pushed event as the dispatcher hands it over: its name (for example
// "StatsTick") and its params as raw, undecoded JSON text. Connection is 0
// for the service's events; an envelope with Connection n > 0 (and no
// event) is the dispatcher's own notice that its n-th connection is up, so
// that the dashboard handshakes on it.
struct IPCEventEnvelope {
  std::string Event;
  std::string Params;
  std::uint64_t Connection = 0;
  bool operator==(const IPCEventEnvelope&) const = default;
};

class IPCDispatcher : public ipc::Caller {
 public:
  // The same queue every time; it ends when the dispatcher shuts down.
  virtual ipc::Receiver<IPCEventEnvelope> Events() = 0;
  // How many connections have been made so far (the number the last
  // connection notice carried); 0 for a dispatcher that sends no notices.
  virtual std::uint64_t Connections() const { return 0; }
};

}  // namespace brinwex::app
