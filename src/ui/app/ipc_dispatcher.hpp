// What the dashboard needs of its link to brinwexd: Call (ipc::Caller), safe
// from any number of threads at once, Events, the queue of pushed events
// that ends when the link shuts down, the notices of its connections, kept
// apart from the events, and the count of frames each has read. The command line's IPCDispatcher
// implements it; tests use fakes. Failures are errors::Error values (an
// "ErrDaemonUnreachable" envelope while the service is unreachable).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/channel.hpp"
#include "core/base/stop.hpp"
#include "core/ipc/caller.hpp"
#include "core/ipc/event_queue.hpp"

namespace brinwex::app {

// One pushed event as the dispatcher hands it over: its name (for example
// "StatsTick") and its params as raw, undecoded JSON text; the very record
// the IPC client reads.
using IPCEventEnvelope = ipc::EventEnvelope;

// The dispatcher's word on its connections: connection n is up (Up) or has
// ended (connections are numbered in the order they were dialled). Seq
// counts the notices, so that a reader asks for those after the last it
// saw.
struct ConnectionNotice {
  std::uint64_t Connection = 0;
  bool Up = false;
  std::uint64_t Seq = 0;
  bool operator==(const ConnectionNotice&) const = default;
};

class IPCDispatcher : public ipc::Caller {
 public:
  // The same queue every time; it ends when the dispatcher shuts down.
  virtual base::Receiver<IPCEventEnvelope> Events() = 0;
  // Waits for a notice later than seen and returns the latest (the ones
  // before it are superseded, never queued, so none is ever dropped);
  // nothing once the dispatcher shuts down or stop is requested. A
  // dispatcher that numbers no connections returns nothing at once.
  virtual std::optional<ConnectionNotice> NextNotice(std::uint64_t /*seen*/, const base::StopToken& /*stop*/) {
    return std::nullopt;
  }
  // The dashboard accepted a handshake on connection n: once that
  // connection has lasted a while, its end is redialled at once.
  virtual void HandshakeAccepted(std::uint64_t /*connection*/) {}
  // How many frames (replies, late ones included, and events, also those
  // a full queue dropped) connection n has read so far, while it is the
  // live one; nothing for another connection, or from a dispatcher that
  // does not count them. A probe compares two readings to tell a slow
  // service from a silent one.
  virtual std::optional<std::uint64_t> FramesRead(std::uint64_t /*connection*/) { return std::nullopt; }
};

}  // namespace brinwex::app
