// What the dashboard needs of its link to brinwexd: Call, safe from any
// number of threads at once, and Events, the queue of pushed events that
// ends when the link shuts down. The command line's ipcDispatcher
// implements it; tests use fakes. Failures are errors::Error values (an
// "ErrDaemonUnreachable" envelope while the service is unreachable).
#pragma once

#include <string>

#include "core/base/context.hpp"
#include "core/errors/error.hpp"
#include "core/ipc/queue.hpp"
#include "core/ipc/records.hpp"
#include "core/types/kinds.hpp"

namespace brinwex::app {

// One pushed event as the dispatcher hands it over: its name (for example
// "StatsTick") and its params as raw, undecoded JSON text.
struct IPCEventEnvelope {
  std::string Event;
  std::string Params;
  bool operator==(const IPCEventEnvelope&) const = default;
};

class IPCDispatcher {
 public:
  virtual ~IPCDispatcher() = default;
  // Sends method with params and fills result on success. ctx carries the
  // caller's deadline; the dispatcher sets none of its own.
  virtual errors::Error Call(const base::Context& ctx, const types::IPCMethod& method, const ipc::Params& params,
                             ipc::ResultRef result) = 0;
  // The same queue every time; it ends when the dispatcher shuts down.
  virtual ipc::Receiver<IPCEventEnvelope> Events() = 0;
};

}  // namespace brinwex::app
