// What the dashboard needs of its link to brinwexd: Call (ipc::Caller), safe
// from any number of threads at once, and Events, the queue of pushed events
// that ends when the link shuts down. The command line's IPCDispatcher
// implements it; tests use fakes. Failures are errors::Error values (an
// "ErrDaemonUnreachable" envelope while the service is unreachable).
#pragma once

#include <cstdint>
#include <string>

#include "core/base/channel.hpp"
#include "core/ipc/caller.hpp"
#include "core/ipc/event_queue.hpp"

namespace brinwex::app {

// One pushed event as the dispatcher hands it over: its name (for example
// "StatsTick") and its params as raw, undecoded JSON text; the very record
// the IPC client reads.
using IPCEventEnvelope = ipc::EventEnvelope;

class IPCDispatcher : public ipc::Caller {
 public:
  // The same queue every time; it ends when the dispatcher shuts down.
  virtual base::Receiver<IPCEventEnvelope> Events() = 0;
  // How many connections have been made so far (the number the last
  // connection notice carried); 0 for a dispatcher that sends no notices.
  virtual std::uint64_t Connections() const { return 0; }
  // The dashboard accepted a handshake on the current connection: the
  // service answers, so a redial after its loss may be quick again.
  virtual void HandshakeAccepted() {}
};

}  // namespace brinwex::app
