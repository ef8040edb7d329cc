// The record of one IPC frame as the framing sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/errors/envelope.hpp"

namespace brinwex::ipc {

struct Envelope {
  uint64_t ID = 0;
  std::string Method;
  std::string Event;
  std::string Params;  // raw JSON, empty when absent
  std::string Result;  // raw JSON, empty when absent
  std::optional<errors::ErrorEnvelope> Error;
  std::string TraceID;
};

}  // namespace brinwex::ipc
