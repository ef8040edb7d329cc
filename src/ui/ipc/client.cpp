/*
 * Resolves the daemon socket path at call time, dials it over a Unix transport, makes exactly one
 * request and closes the connection, recording the method and a fresh trace id in lastEnvelope_
 * along the way.
 */
#include "ui/ipc/client.hpp"

#include <cstdlib>

#include "core/base/files.hpp"
#include "core/config/paths.hpp"
#include "core/ipc/client.hpp"
#include "core/ipc/transport.hpp"

namespace brinwex::ui::ipc {

namespace core = ::brinwex::ipc;

Client NewClient() { return Client{}; }

errors::Error Client::Call(const base::Context& ctx, std::string_view method, const core::Params& params,
                           core::ResultRef result) {
  // Reset first, so lastEnvelope reflects this call even when resolving the path or dialing fails
  // below.
  lastEnvelope_ = core::Envelope{};
  lastEnvelope_.Method = std::string(method);
  lastEnvelope_.TraceID = NewTraceID();

  std::string path = SocketPath;
  if (path.empty()) {
    if (std::string named = Env.Get("BRINWEX_DAEMON_SOCKET"); !named.empty()) {
      path = named;
    } else {
      auto dir = config::ConfigDir(Env);
      if (!dir) return errors::Error::Wrap("ipc: resolve config dir", dir.error());
      path = base::JoinPath(*dir, "brinwexd.sock");
    }
  }

  core::UnixTransport transport;
  auto client = core::Dial(transport, path);
  if (!client) return client.error();
  auto err = (*client)->Call(ctx, method, params, result);
  (void)(*client)->Close();
  return err;
}

}  // namespace brinwex::ui::ipc
