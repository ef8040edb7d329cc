// The queue of events the service pushes, between a connection's reader and
// whoever takes them (the dashboard's event pump): a base::Channel of 64
// whose drop policy favours state over statistics. When it is full, the
// oldest "StatsTick" (which the next one supersedes) gives way to the new
// event; only when it holds nothing but state events (service, backend,
// agent, configuration, engines) is the new event dropped, with a Warn line
// under the queue's own warning name: the first drop at once, then at most
// one line a second carrying the number dropped since. Senders never wait;
// nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/channel.hpp"
#include "core/base/drop_tally.hpp"
#include "core/logging/logger.hpp"

namespace brinwex::ipc {

// One pushed event: its name, its params as raw JSON text, and where it
// came from: the number its dispatcher gave the connection and its frame on
// it (both 0 where nobody numbers them; see ReplyStamp).
struct EventEnvelope {
  std::string Event;
  std::string Params;
  std::uint64_t Connection = 0;
  std::uint64_t Frame = 0;
  bool operator==(const EventEnvelope&) const = default;
};

inline constexpr std::size_t kEventQueueSize = 64;

class EventQueue {
 public:
  // dropWarning: the message of the Warn line for a dropped event
  // (attributes "event", the name of the event dropped last, and "dropped",
  // how many since the last line).
  EventQueue(logging::Logger logger, std::string dropWarning, std::size_t capacity = kEventQueueSize);

  // Places ev without waiting, following the drop policy; false when it was
  // dropped (full of state events, refused or closed).
  bool Offer(EventEnvelope ev);
  // Takes no event from now on: later offers are dropped without a word.
  // What is queued stays for the receivers.
  void Refuse();
  // Ends the queue: receivers see its end once they have taken what waits.
  void Close();
  base::Receiver<EventEnvelope> Receiver() const { return base::Receiver<EventEnvelope>(ch_); }

 private:
  std::shared_ptr<base::Channel<EventEnvelope>> ch_;
  logging::Logger log_;
  std::string warning_;
  std::mutex mu_;  // orders Offer against Refuse; guards tally_
  bool refused_ = false;
  base::DropTally tally_;
};

}  // namespace brinwex::ipc
