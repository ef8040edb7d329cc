// The one-shot HTTP/1.1 listener of the browser sign-in, on 127.0.0.1 only.
// allocatePort binds it (16 random tries in a port range, then a port the
// kernel picks); LoopbackHTTP serves it: one request per connection, each
// on a thread of its own, headers read within 5 s, bodies read up to the
// handler's cap within a time limit, at most 32 connections at once. At
// that limit a new connection takes the place of the oldest one that has
// not sent its whole request head yet, so idle connections cannot keep a
// real request out. Its Shutdown stops accepting, cuts connections still
// being read and joins every thread, so it is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "cli/web/http.hpp"
#include "core/base/stop.hpp"
#include "core/base/unique_fd.hpp"
#include "core/errors/error.hpp"

namespace brinwex::login {

struct HTTPRequest {
  std::string method;
  std::string path;      // the target before "?"
  std::string rawQuery;  // after "?"
  web::Headers headers;
  // Reads the body, at most cap bytes (the rest is not read).
  std::function<errors::Result<std::string>(size_t cap)> readBody;
};

struct HTTPResponse {
  int status = 200;
  web::Headers headers;
  std::string body;
};

// An answer for the connection and, optionally, what to do once it is written.
struct HTTPReply {
  HTTPResponse response;
  std::function<void()> afterWrite;
};

using RouteHandler = std::function<HTTPReply(const HTTPRequest&)>;

// A plain-text error answer: the message and a line feed, as Go's http.Error.
HTTPResponse plainError(int status, const std::string& message);

struct BoundListener {
  int fd = -1;
  uint16_t port = 0;
};

// Opens a listener on 127.0.0.1. A range with low or high 0, or high not
// above low, becomes 49152-65535. Failure of the last, kernel-assigned try
// is an "ErrLoopbackFailed" envelope.
errors::Result<BoundListener> allocatePort(uint16_t low, uint16_t high);

struct LoopbackHTTPOptions {
  std::chrono::milliseconds headerTimeout{5000};
  std::chrono::milliseconds bodyTimeout{10000};
  std::chrono::milliseconds writeTimeout{5000};
  size_t maxConnections = 32;
};

class LoopbackHTTP {
 public:
  // Serves `listener` (taking ownership of its descriptor); requests to
  // `route` go to handler, every other path is answered 404.
  LoopbackHTTP(BoundListener listener, std::string route, RouteHandler handler, LoopbackHTTPOptions opts = {});
  ~LoopbackHTTP();
  LoopbackHTTP(const LoopbackHTTP&) = delete;
  LoopbackHTTP& operator=(const LoopbackHTTP&) = delete;

  // Stops accepting, ends connections in progress and joins every thread;
  // the port is released when it returns. Runs once.
  void Shutdown();

 private:
  struct ConnState;
  void acceptLoop();
  void serve(ConnState& conn);

  base::UniqueFd listenFd_;
  // Written once on shutdown; wakes the acceptor and every connection.
  base::UniqueFd wakeRead_;
  base::UniqueFd wakeWrite_;
  std::string route_;
  RouteHandler handler_;
  LoopbackHTTPOptions opts_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  struct Conn {
    base::JThread thread;
    std::shared_ptr<ConnState> state;
  };
  // In the order they were accepted, oldest first.
  std::list<Conn> conns_;
  base::JThread acceptor_;
  std::once_flag shutdownOnce_;
};

}  // namespace brinwex::login
