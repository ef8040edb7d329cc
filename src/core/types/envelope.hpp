// types::IPCEnvelope: one frame on brinwexd's socket. A request carries
// "id", "method" and "params"; a reply the request's "id" and "result" or
// "error"; an event "event" and "params" and no "id". Every member is left out
// when empty. Framing and the clients live in the ipc package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/errors/envelope.hpp"
#include "core/types/json.hpp"
#include "core/types/kinds.hpp"

namespace brinwex::types {

struct IPCEnvelope {
  std::uint64_t ID = 0;
  IPCMethod Method{};
  IPCEvent Event{};
  RawMessage Params{};  // the params record's JSON, embedded as it is
  RawMessage Result{};  // the result record's JSON, embedded as it is
  std::optional<errors::ErrorEnvelope> Error{};
  std::string TraceID{};  // brinwex never fills it and ignores it on receipt

  // A frame whose "event" is non-empty is an event; any other is a reply.
  bool IsEvent() const { return !Event.empty(); }
  bool operator==(const IPCEnvelope&) const = default;
};

template <>
struct JSONRecord<IPCEnvelope> {
  static constexpr std::string_view kName = "IPCEnvelope";
  static constexpr auto Members() {
    using R = IPCEnvelope;
    return std::tuple{OmitEmpty("id", &R::ID),           OmitEmpty("method", &R::Method), OmitEmpty("event", &R::Event),
                      OmitEmpty("params", &R::Params),   OmitEmpty("result", &R::Result), OmitEmpty("error", &R::Error),
                      OmitEmpty("trace_id", &R::TraceID)};
  }
};

// Each codec above is compiled once, in envelope.cpp; the users call it
// instead of each building its own copy.
extern template struct json::Codec<IPCEnvelope>;

}  // namespace brinwex::types
