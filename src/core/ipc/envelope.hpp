// The record of one IPC frame as the framing sees it: types::IPCEnvelope.
#pragma once

#include "core/types/envelope.hpp"

namespace brinwex::ipc {

using Envelope = types::IPCEnvelope;

}  // namespace brinwex::ipc
