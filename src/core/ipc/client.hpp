// The long-lived client of brinwexd's socket: one connection, one reader
// thread, calls from any thread matched to their replies by id, and the
// events the service pushes placed on a queue of 64 (a full queue drops the
// newest with the warning "ipc.client_event_dropped"). The client sets no
// deadline of its own: each call carries its caller's context. Failures are
// errors::Error values; the service's own failures are ErrorEnvelopes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/context.hpp"
#include "core/errors/error.hpp"
#include "core/ipc/envelope.hpp"
#include "core/ipc/frame.hpp"
#include "core/ipc/queue.hpp"
#include "core/ipc/records.hpp"
#include "core/ipc/transport.hpp"
#include "core/logging/logger.hpp"

namespace brinwex::ipc {

// One pushed event: its name and its params as raw JSON text.
struct EventEnvelope {
  std::string Event;
  std::string Params;
  bool operator==(const EventEnvelope&) const = default;
};

inline constexpr size_t kEventQueueSize = 64;

class Client {
 public:
  // Use Dial.
  Client(std::unique_ptr<Conn> conn, logging::Logger log);
  // Closes the connection (as Close does) and waits for the reader.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request and waits for its reply, the end of the connection or
  // the end of ctx. The service's error reply comes back as its
  // ErrorEnvelope; failures: "ipc: marshal params: %w", "ipc: call after
  // close: %w", "ipc: write frame: %w", "ipc: unmarshal result: %w", the
  // close reason, "ipc: connection closed before reply", or ctx's error.
  errors::Error Call(const base::Context& ctx, std::string_view method, const Params& params,
                     ResultRef result = nullptr);

  // The event queue; it ends when the reader stops.
  Receiver<EventEnvelope> Events() const { return Receiver<EventEnvelope>(events_); }
  // Raised when the reader stops (before the event queue ends).
  Signal Done() const { return done_.signal(); }

  // Releases every waiting call (at most 2 s), then closes the connection.
  // Idempotent: later calls return no error.
  errors::Error Close();

 private:
  struct Pending;
  void readLoop();
  void deliver(Envelope env);

  std::unique_ptr<Conn> conn_;
  Encoder enc_;
  Decoder dec_;
  logging::Logger log_;
  std::atomic<uint64_t> nextID_{0};

  // Held from taking an id to writing its frame, so frames go out in id
  // order (1, 2, 3 ... per connection) however many threads call.
  std::mutex sendMu_;
  std::mutex mu_;  // guards pending_, closed_, closeErr_
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
  bool closed_ = false;
  errors::Error closeErr_;

  std::shared_ptr<Queue<EventEnvelope>> events_;
  SignalSource done_;
  std::thread reader_;
};

// Connects through transport and starts the reader. logger: the caller's
// (or the process-wide default when none), with "subsystem"="ipc.client"
// added. Failure: "ipc: dial: %w" around the transport's error.
errors::Result<std::shared_ptr<Client>> Dial(Transport& transport, const std::string& path,
                                             std::optional<logging::Logger> logger = std::nullopt);

}  // namespace brinwex::ipc
