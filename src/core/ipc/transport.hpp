// Connections to brinwexd's socket: the byte-stream Conn the framing runs
// on, the Listener, and the Transport that makes both. UnixTransport is the
// one real transport (unix-domain stream sockets); failures come back as
// errors naming the step and the path, e.g. "ipc: dial unix \"/p\": ...".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/errors/error.hpp"

namespace brinwex::ipc {

// Read at the end of the stream (the peer closed its side).
extern const errors::Sentinel ErrEOF;  // "EOF"
// Read or write on a connection this side has closed.
extern const errors::Sentinel ErrConnClosed;  // "use of closed network connection"

class Conn {
 public:
  virtual ~Conn() = default;
  // Reads at most n bytes (at least one); ErrEOF at the end of the stream,
  // ErrConnClosed once Close was called.
  virtual errors::Result<size_t> Read(char* buf, size_t n) = 0;
  // Writes all n bytes or fails. Never raises SIGPIPE.
  virtual errors::Error Write(const char* buf, size_t n) = 0;
  // Ends the connection in both directions and wakes a blocked Read; the
  // descriptor itself is released with the object. A second Close returns
  // ErrConnClosed.
  virtual errors::Error Close() = 0;
};

class Listener {
 public:
  virtual ~Listener() = default;
  // Waits for the next connection; ErrConnClosed once Close was called.
  virtual errors::Result<std::unique_ptr<Conn>> Accept() = 0;
  // Stops listening, wakes a blocked Accept and removes the socket file.
  virtual errors::Error Close() = 0;
  virtual const std::string& Path() const = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual errors::Result<std::unique_ptr<Conn>> Dial(const std::string& path) = 0;
  virtual errors::Result<std::unique_ptr<Listener>> Listen(const std::string& path) = 0;
};

// Unix-domain stream sockets. Descriptors are close-on-exec; writes never
// raise SIGPIPE. Dial accepts the peer only when it runs as the current
// user: a socket served by another user counts as unreachable.
class UnixTransport : public Transport {
 public:
  // The user id the peer must run as; empty means the effective user id of
  // this process.
  std::optional<uid_t> peer_uid;

  // Failure: "ipc: dial unix %q: <cause>".
  errors::Result<std::unique_ptr<Conn>> Dial(const std::string& path) override;
  // Failure: "ipc: listen unix %q: <cause>".
  errors::Result<std::unique_ptr<Listener>> Listen(const std::string& path) override;
};

}  // namespace brinwex::ipc
