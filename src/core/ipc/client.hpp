// The long-lived client of brinwexd's socket: one connection, one reader
// thread, calls from any thread matched to their replies by id, and the
// events the service pushes placed on an EventQueue: the client's own (64,
// a full queue drops with the warning "ipc.client_event_dropped") or one it
// is given and shares with the clients before it (the dispatcher's). The
// client sets no deadline of its own: each call carries its caller's
// context. Failures are errors::Error values; the service's own failures are
// ErrorEnvelopes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/context.hpp"
#include "core/base/drop_tally.hpp"
#include "core/base/stop.hpp"
#include "core/errors/error.hpp"
#include "core/base/channel.hpp"
#include "core/ipc/envelope.hpp"
#include "core/ipc/event_queue.hpp"
#include "core/ipc/frame.hpp"
#include "core/ipc/records.hpp"
#include "core/ipc/transport.hpp"
#include "core/logging/logger.hpp"

namespace brinwex::ipc {

class Client;

struct ClientOptions {
  // Where pushed events go: a queue shared with other clients, which this
  // client never ends. Absent: a queue of the client's own, ended when the
  // reader stops.
  std::shared_ptr<EventQueue> events;
  // Runs on the reader thread once it has stopped (after Done was stopped).
  // It must not drop the last reference to the client (the client's
  // destructor waits for that thread).
  std::function<void(Client&)> onClosed;
  // The number its dispatcher gives this connection: carried by every event
  // it pushes and by the stamp of every reply (see ReplyStamp).
  std::uint64_t connection = 0;
};

class Client {
 public:
  // Use Dial.
  Client(std::unique_ptr<Conn> conn, logging::Logger log, ClientOptions options = {});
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

  // The event queue; a queue of the client's own ends when the reader stops.
  base::Receiver<EventEnvelope> Events() const { return events_->Receiver(); }
  // Stopped when the reader stops (before the event queue ends).
  base::StopToken Done() const { return done_.Token(); }
  // The frames read so far: replies (also those nobody waits for any
  // more) and events (also those a full queue dropped).
  std::uint64_t FramesRead() const { return frames_.load(std::memory_order_relaxed); }

  // Releases every waiting call (at most 2 s), then closes the connection.
  // Idempotent: later calls return no error.
  errors::Error Close();

 private:
  struct Pending;
  void readLoop();
  void deliver(Envelope env, std::uint64_t frame);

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

  std::shared_ptr<EventQueue> events_;
  bool ownEvents_;
  std::uint64_t connection_;
  // Frames read so far (written by the reader alone): an event and a reply
  // carry the number of theirs, so that whoever takes both can tell which
  // came first.
  std::atomic<std::uint64_t> frames_{0};
  // The orphan replies' warning: the first at once, then one a second.
  base::DropTally orphans_;
  std::function<void(Client&)> onClosed_;
  base::StopSource done_;
  base::JThread reader_;
};

// Connects through transport and starts the reader. logger: the caller's
// (or the process-wide default when none), with "subsystem"="ipc.client"
// added. Failure: "ipc: dial: %w" around the transport's error.
errors::Result<std::shared_ptr<Client>> Dial(Transport& transport, const std::string& path,
                                             std::optional<logging::Logger> logger = std::nullopt,
                                             ClientOptions options = {});

}  // namespace brinwex::ipc
