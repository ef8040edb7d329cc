/*
 * Serves the browser sign-in over loopback HTTP. allocatePort binds a non-blocking listening
 * socket on 127.0.0.1. LoopbackHTTP's constructor then starts an acceptor thread. That thread
 * polls the listener and a wake-up pipe, reaps finished connection threads, makes room when full
 * and runs serve on a thread per connection. serve reads the head through ConnIO, parses it,
 * answers other paths with 404 and passes the rest to the route handler, whose body reads go
 * through readBody. Shutdown writes one byte to the pipe that nobody drains, so the acceptor and
 * every ConnIO wait see it.
 */
#include "cli/login/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "cli/login/request_head.hpp"
#include "core/base/files.hpp"
#include "core/base/pipe.hpp"
#include "core/base/text.hpp"
#include "core/base/unique_fd.hpp"
#include "core/errors/envelope.hpp"

namespace brinwex::login {

using errors::Error;
using Clock = std::chrono::steady_clock;

namespace {

// The size is checked only before each fill, so the head can pass this limit before readHead gives
// up: at 16384 bytes one more 8192-byte chunk can arrive, giving 24576, and only then does the
// error (and serve's 431) follow.
constexpr size_t kMaxHead = 16 * 1024;
constexpr uint16_t kDefaultLow = 49152;
constexpr uint16_t kDefaultHigh = 65535;

// Close-on-exec keeps the descriptor out of programs this process execs. Non-blocking mode makes
// recv, send and accept return EAGAIN instead of stalling, so every wait goes through a poll that
// honours deadlines and the wake-up pipe.
void setNonBlockCloexec(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
  // Where send has no MSG_NOSIGNAL flag, this option makes writing to a peer that has gone away
  // fail with EPIPE instead of raising SIGPIPE.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

// A TCP listener on 127.0.0.1:port; none and errno on failure.
base::UniqueFd listenLoopback(uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (!fd) return fd;
  setNonBlockCloexec(fd.Get());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.Get(), SOMAXCONN) != 0) {
    // errno is saved around Reset because closing the socket may overwrite it, and allocatePort
    // reads it after its last try.
    int e = errno;
    fd.Reset();
    errno = e;
  }
  return fd;
}

// One accepted connection: reads and writes with deadlines, and gives up
// as soon as the server's wake-up pipe turns readable (shutdown).
class ConnIO {
 public:
  // Borrows both descriptors: ConnState::Close closes the socket after serve returns, and
  // LoopbackHTTP owns the pipe.
  ConnIO(int fd, int wake) : fd_(fd), wake_(wake) {}

  // Fills buf until it holds "\r\n\r\n"; returns the head's end or an error.
  errors::Result<size_t> readHead(std::string& buf, Clock::time_point deadline) {
    for (;;) {
      // Returns the offset just past the blank line: for "GET / HTTP/1.1" followed by two CRLFs
      // the match is at 14, so the result is 18.
      if (auto pos = buf.find("\r\n\r\n"); pos != std::string::npos) return pos + 4;
      if (buf.size() > kMaxHead) return Error::New("request head too large");
      if (auto err = fill(buf, deadline)) return err;
    }
  }

  // Returns after the first recv that yields data, so callers loop until they have enough. End of
  // stream is always an error, and that is how an evicted connection ends, because its shutdown
  // makes recv return 0.
  Error fill(std::string& buf, Clock::time_point deadline) {
    char chunk[8192];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        buf.append(chunk, static_cast<size_t>(n));
        return {};
      }
      if (n == 0) return Error::New("unexpected EOF");
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Error::New("read: " + base::ErrnoText(errno));
      if (auto err = wait(POLLIN, deadline)) return err;
    }
  }

  Error writeAll(std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
#ifdef MSG_NOSIGNAL
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
#else
      ssize_t n = ::send(fd_, data.data(), data.size(), 0);
#endif
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (auto err = wait(POLLOUT, deadline)) return err;
        continue;
      }
      return Error::New("write: " + base::ErrnoText(errno));
    }
    return {};
  }

 private:
  // Returns success when poll times out or is interrupted, so callers retry the I/O and the
  // timeout error comes from the check at the top on the next round. One millisecond is added so
  // truncation cannot end poll before the deadline: 2.4 ms left polls 3 ms, not 2. The 60 s cap
  // keeps the int cast in range.
  Error wait(short events, Clock::time_point deadline) {
    auto now = Clock::now();
    if (now >= deadline) return Error::New("i/o timeout");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd p[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    int rc = ::poll(p, 2, static_cast<int>(std::min<long long>(left, 60000)));
    if (rc < 0 && errno != EINTR) return Error::New("poll: " + base::ErrnoText(errno));
    // Any event on the pipe means shutdown. When the pipe could not be created, wake_ is negative,
    // which poll ignores, so only deadlines end the wait.
    if (p[1].revents) return Error::New("server closed");
    return {};
  }

  int fd_;
  int wake_;
};

std::string reasonOf(int status) {
  std::string_view r = web::StatusReason(status);
  return r.empty() ? "status code " + std::to_string(status) : std::string(r);
}

}  // namespace

HTTPResponse plainError(int status, const std::string& message) {
  HTTPResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  r.body = message + "\n";
  return r;
}

errors::Result<BoundListener> allocatePort(uint16_t low, uint16_t high) {
  // A zero or reversed bound replaces the whole range, not just that bound: (50000, 0) becomes
  // 49152-65535.
  if (low == 0 || high == 0 || high <= low) {
    low = kDefaultLow;
    high = kDefaultHigh;
  }
  std::mt19937 rng(std::random_device{}());
  // Both ends are included: low 50000 and high 50010 give 11 candidates. Each try is an
  // independent draw, so the same port may be tried twice.
  std::uniform_int_distribution<int> pick(0, high - low);
  for (int i = 0; i < 16; i++) {
    uint16_t port = static_cast<uint16_t>(low + pick(rng));
    base::UniqueFd fd = listenLoopback(port);
    if (fd) return BoundListener{fd.Release(), port};
  }
  // After 16 failures, port 0 lets the kernel choose a free port, which getsockname then reads
  // back.
  base::UniqueFd fd = listenLoopback(0);
  if (!fd) {
    int e = errno;
    return errors::NewError(
        errors::ErrLoopbackFailed,
        "login: kernel-assigned port allocation: listen tcp 127.0.0.1:0: bind: " + base::ErrnoText(e));
  }
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) {
    return errors::NewError(errors::ErrLoopbackFailed, "login: kernel-assigned listener returned non-TCP addr");
  }
  return BoundListener{fd.Release(), ntohs(addr.sin_port)};
}

// One accepted connection, shared by its thread and the acceptor: the
// acceptor may cut it to make room, but only before its request head is
// complete; once the head is read, the connection is never cut for room.
struct LoopbackHTTP::ConnState {
  explicit ConnState(int fd) : fd(fd) {}
  // The acceptor's side: shuts the socket down (its thread then ends at
  // once) unless the head is already read. True when it did.
  bool Evict() {
    // Evict, FinishHead and Close all run under mu, so eviction and head completion cannot both
    // win, and a descriptor that is already closed is never shut down.
    std::lock_guard<std::mutex> g(mu);
    if (headDone || evicted || !fd) return false;
    // shutdown is used rather than close, so the descriptor stays owned by the connection's
    // thread: its next recv returns 0 and serve ends, and the number cannot be reused while that
    // thread still holds it.
    evicted = true;
    ::shutdown(fd.Get(), SHUT_RDWR);
    return true;
  }
  // The connection's side, once its head is read: false when it was cut.
  bool FinishHead() {
    std::lock_guard<std::mutex> g(mu);
    if (evicted) return false;
    headDone = true;
    return true;
  }
  void Close() {
    std::lock_guard<std::mutex> g(mu);
    fd.Reset();
  }

  std::mutex mu;
  base::UniqueFd fd;  // read by the connection's thread; closed only by it
  bool headDone = false;
  bool evicted = false;
  // The acceptor reads this without mu to find threads it can join; it is set only after Close.
  std::atomic<bool> done{false};
};

LoopbackHTTP::LoopbackHTTP(BoundListener listener, std::string route, RouteHandler handler, LoopbackHTTPOptions opts)
    : listenFd_(listener.fd), route_(std::move(route)), handler_(std::move(handler)), opts_(opts) {
  // If the pipe cannot be created, both ends stay empty. The acceptor then polls with a 100 ms
  // timeout to notice stopping_, and connections end only at their deadlines.
  if (auto p = base::Pipe()) {
    wakeRead_ = std::move(p->read);
    wakeWrite_ = std::move(p->write);
  }
  acceptor_ = base::JThread([this] { acceptLoop(); });
}

LoopbackHTTP::~LoopbackHTTP() { Shutdown(); }

void LoopbackHTTP::Shutdown() {
  std::call_once(shutdownOnce_, [this] {
    stopping_ = true;
    if (wakeWrite_) {
      char b = 1;
      // The byte is never read, so the pipe stays readable and wakes every poll on it, present and
      // later.
      while (::write(wakeWrite_.Get(), &b, 1) < 0 && errno == EINTR) {
      }
    }
    // The acceptor is joined before conns_ is taken, so no connection can be added after the swap
    // and escape the joins.
    if (acceptor_.Joinable()) acceptor_.Join();
    std::list<Conn> conns;
    {
      std::lock_guard<std::mutex> g(mu_);
      conns.swap(conns_);
    }
    // The joins happen outside mu_. Threads blocked in ConnIO fail with "server closed" at their
    // next wait, and a thread inside the handler is waited for until the handler returns.
    for (auto& c : conns) c.thread.Join();
    // The listener closes last, so the port stays held until every connection thread has ended.
    listenFd_.Reset();
  });
}

void LoopbackHTTP::acceptLoop() {
  while (!stopping_) {
    const int wake = wakeRead_.Get();
    pollfd p[2] = {{listenFd_.Get(), POLLIN, 0}, {wake, POLLIN, 0}};
    int rc = ::poll(p, wake >= 0 ? 2 : 1, wake >= 0 ? -1 : 100);
    if (rc < 0 && errno != EINTR) return;
    if (stopping_ || (wake >= 0 && p[1].revents)) return;
    if (!(p[0].revents & POLLIN)) continue;
    base::UniqueFd fd(::accept(listenFd_.Get(), nullptr, nullptr));
    // The listener is non-blocking, so a connection that vanished between poll and accept gives a
    // failure here instead of a block.
    if (!fd) continue;
    setNonBlockCloexec(fd.Get());
    std::lock_guard<std::mutex> g(mu_);
    // Release the threads of connections that have ended.
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (it->state->done.load()) {
        // done is stored as the thread's last step, so this join returns at once.
        it->thread.Join();
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
    if (conns_.size() >= opts_.maxConnections) {
      // Full: the oldest connection still waiting for its head makes room
      // (idle ones must not starve a real request). When every one has its
      // head, they are answered soon; the new connection is closed.
      auto victim = std::find_if(conns_.begin(), conns_.end(), [](Conn& c) { return c.state->Evict(); });
      // find_if stops at the first Evict that succeeds, so at most one connection is cut: the
      // oldest eligible one, since conns_ is in accept order.
      if (victim == conns_.end()) continue;
      victim->thread.Join();
      conns_.erase(victim);
    }
    // The list and the thread share the state. Close comes before done, so a reaped connection's
    // socket is already closed.
    auto state = std::make_shared<ConnState>(fd.Release());
    conns_.push_back({base::JThread([this, state] {
                        serve(*state);
                        state->Close();
                        state->done.store(true);
                      }),
                      state});
  }
}

void LoopbackHTTP::serve(ConnState& conn) {
  ConnIO io(conn.fd.Get(), wakeRead_.Get());
  std::string buf;
  // One deadline covers the whole head, however many reads it takes, so a client trickling bytes
  // still ends by then.
  auto headDeadline = Clock::now() + opts_.headerTimeout;
  auto headEnd = io.readHead(buf, headDeadline);
  auto respond = [&](const HTTPResponse& r) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reasonOf(r.status) + "\r\n";
    for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
    (void)io.writeAll(out, Clock::now() + opts_.writeTimeout);
  };
  if (!headEnd) {
    // Only an oversized head gets an answer; a timeout, end of stream or shutdown ends the
    // connection silently.
    if (buf.size() > kMaxHead) respond(plainError(431, "request header fields too large"));
    return;
  }
  if (!conn.FinishHead()) return;  // cut to make room just as its head came in
  std::string_view head = std::string_view(buf).substr(0, *headEnd);
  // Bytes read past the head already belong to the body; readBody consumes them before reading
  // more.
  std::string rest = buf.substr(*headEnd);

  auto parsed = ParseRequestHead(head);
  if (!parsed) {
    respond(plainError(400, "bad request"));
    return;
  }
  HTTPRequest req;
  req.method = std::move(parsed->method);
  req.path = std::move(parsed->path);
  req.rawQuery = std::move(parsed->rawQuery);
  req.headers = std::move(parsed->headers);

  std::string te = base::ToLowerASCII(web::HeaderValue(req.headers, "Transfer-Encoding"));
  std::string cl = web::HeaderValue(req.headers, "Content-Length");
  bool expectContinue = base::ToLowerASCII(web::HeaderValue(req.headers, "Expect")) == "100-continue";
  // The body deadline starts here, not at the first readBody call, so handler time spent before
  // reading counts against it.
  auto bodyDeadline = Clock::now() + opts_.bodyTimeout;
  // The closure refers to serve's locals (io, rest, header values, deadline), so it may be called
  // only while handler_ runs. 100 Continue is sent once, and only if the body is read.
  req.readBody = [&](size_t cap) -> errors::Result<std::string> {
    if (expectContinue) {
      expectContinue = false;
      if (auto err = io.writeAll("HTTP/1.1 100 Continue\r\n\r\n", bodyDeadline)) return err;
    }
    std::string body;
    // Any Transfer-Encoding other than identity wins over Content-Length, because this branch
    // always returns.
    if (!te.empty() && te != "identity") {
      if (te != "chunked") return Error::New("unsupported transfer encoding");
      for (;;) {
        size_t nl;
        while ((nl = rest.find("\r\n")) == std::string::npos) {
          if (rest.size() > 1024) return Error::New("malformed chunked encoding");
          if (auto err = io.fill(rest, bodyDeadline)) return err;
        }
        // A chunk extension after ';' is dropped; find returns npos when there is none, so min
        // keeps nl.
        std::string sizeText = base::TrimSpace(rest.substr(0, std::min(nl, rest.find(';'))));
        rest.erase(0, nl + 2);
        // At most 15 hex digits keeps size below 2^60, so stoull cannot overflow and size + 2
        // cannot wrap.
        if (sizeText.empty() || sizeText.size() > 15 || !std::all_of(sizeText.begin(), sizeText.end(), [](char c) {
              return std::isxdigit(static_cast<unsigned char>(c));
            }))
          return Error::New("malformed chunked encoding");
        size_t size = std::stoull(sizeText, nullptr, 16);
        if (size == 0) return body;
        // Reads until the chunk and its CRLF are buffered or the buffer reaches cap. With cap 10
        // and a 16-byte chunk, the loop stops at 10 buffered bytes, take is 10, and the body
        // returns cut at cap.
        while (rest.size() < size + 2 && body.size() + rest.size() < cap)
          if (auto err = io.fill(rest, bodyDeadline)) return err;
        size_t take = std::min({size, rest.size(), cap - body.size()});
        body.append(rest, 0, take);
        if (body.size() >= cap) return body;
        rest.erase(0, size + 2);
      }
    }
    if (cl.empty()) return body;
    // At most 18 digits stays below 10^18, which fits in 64 bits.
    if (cl.size() > 18 || !std::all_of(cl.begin(), cl.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return Error::New("bad Content-Length");
    // Only min(length, cap) bytes are read; anything beyond stays unread.
    size_t want = std::min<size_t>(std::stoull(cl), cap);
    while (rest.size() < want)
      if (auto err = io.fill(rest, bodyDeadline)) return err;
    body = rest.substr(0, want);
    return body;
  };

  // The path, without query, must match exactly; the method is not checked.
  if (req.path != route_) {
    respond(plainError(404, "404 page not found"));
    return;
  }
  HTTPReply reply = handler_(req);
  respond(reply.response);
  // Runs on the connection's thread after the write, whether or not it succeeded, and before the
  // socket is closed.
  if (reply.afterWrite) reply.afterWrite();
}

}  // namespace brinwex::login
