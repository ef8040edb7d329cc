// The one-shot IPC client: one fresh connection to brinwexd per call, for
// commands that make a single request (the diagnostic report's "ping").
// The socket is SocketPath, else BRINWEX_DAEMON_SOCKET, else brinwexd.sock
// in the configuration directory (no length rule, no discovery file).
// Failures are those of brinwex::ipc::Dial and brinwex::ipc::Client::Call,
// or "ipc: resolve config dir: %w".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/context.hpp"
#include "core/base/env.hpp"
#include "core/errors/error.hpp"
#include "core/ipc/envelope.hpp"
#include "core/ipc/records.hpp"

namespace brinwex::ui::ipc {

class Client {
 public:
  // An explicit socket path; empty means it is resolved at each call.
  std::string SocketPath;
  // Where BRINWEX_DAEMON_SOCKET and the configuration directory are read.
  base::Env Env = base::Env::Process();

  // Dials, makes one call with the caller's context and closes again.
  errors::Error Call(const base::Context& ctx, std::string_view method, const brinwex::ipc::Params& params,
                     brinwex::ipc::ResultRef result = nullptr);

  // The method and trace id of the latest call; bookkeeping only, never
  // sent.
  const brinwex::ipc::Envelope& lastEnvelope() const { return lastEnvelope_; }

 private:
  brinwex::ipc::Envelope lastEnvelope_;
};

// A client that resolves the socket at each call, from the process environment.
Client NewClient();

// A random version-4 UUID in lower case ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-
// xxxxxxxxxxxx"); "00000000-0000-4000-8000-000000000000" when the system's
// random source fails.
std::string NewTraceID();

// NewTraceID over a given random source (false: the source failed).
std::string NewTraceIDFrom(const std::function<bool(std::array<uint8_t, 16>&)>& random);

}  // namespace brinwex::ui::ipc
