#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/base/files.hpp"
#include "core/base/pipe.hpp"
#include "core/base/text.hpp"
#include "core/base/unique_fd.hpp"
#include "core/ipc/sock_platform.hpp"
#include "core/ipc/transport.hpp"

namespace brinwex::ipc {

constinit const errors::Sentinel ErrEOF{"EOF"};
constinit const errors::Sentinel ErrConnClosed{"use of closed network connection"};

namespace {

// "<step>: <errno text>" in lower case, as the rest of brinwex's texts.
errors::Error errnoError(const char* step, int err) {
  std::string text = base::ErrnoText(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return errors::Error::New(std::string(step) + ": " + text);
}

class UnixConn : public Conn {
 public:
  explicit UnixConn(base::UniqueFd fd) : owned_(std::move(fd)), fd_(owned_.Get()) {}

  errors::Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      if (closed_.load()) return ErrConnClosed;
      ssize_t r = ::recv(fd_, buf, n, 0);
      if (r > 0) return static_cast<size_t>(r);
      if (r == 0) return closed_.load() ? ErrConnClosed : ErrEOF;
      if (errno == EINTR) continue;
      int err = errno;
      if (closed_.load()) return ErrConnClosed;
      return errnoError("read", err);
    }
  }

  errors::Error Write(const char* buf, size_t n) override {
    while (n > 0) {
      if (closed_.load()) return ErrConnClosed;
      ssize_t w = sock::Send(fd_, buf, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        if (closed_.load()) return ErrConnClosed;
        return errnoError("write", err);
      }
      buf += w;
      n -= static_cast<size_t>(w);
    }
    return {};
  }

  errors::Error Close() override {
    if (closed_.exchange(true)) return ErrConnClosed;
    // shutdown wakes a reader blocked in recv on every platform, which
    // close alone does not; the descriptor is released in the destructor
    // so its number cannot be reused under a running reader.
    ::shutdown(fd_, SHUT_RDWR);
    return {};
  }

 private:
  const base::UniqueFd owned_;
  const int fd_;
  std::atomic<bool> closed_{false};
};

class UnixListener : public Listener {
 public:
  UnixListener(base::UniqueFd fd, base::UniqueFd wake_r, base::UniqueFd wake_w, std::string path)
      : fd_(std::move(fd)), wake_r_(std::move(wake_r)), wake_w_(std::move(wake_w)), path_(std::move(path)) {}
  ~UnixListener() override { (void)Close(); }  // an earlier Close is fine

  errors::Result<std::unique_ptr<Conn>> Accept() override {
    for (;;) {
      if (closed_.load()) return ErrConnClosed;
      struct pollfd fds[2] = {{fd_.Get(), POLLIN, 0}, {wake_r_.Get(), POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return errnoError("accept", errno);
      }
      if (closed_.load() || (fds[1].revents & POLLIN)) return ErrConnClosed;
      base::UniqueFd c(sock::Accept(fd_.Get()));
      if (!c) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        return errnoError("accept", errno);
      }
      return std::unique_ptr<Conn>(new UnixConn(std::move(c)));
    }
  }

  errors::Error Close() override {
    if (closed_.exchange(true)) return ErrConnClosed;
    char b = 1;
    (void)!::write(wake_w_.Get(), &b, 1);
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
    return {};
  }

  const std::string& Path() const override { return path_; }

 private:
  const base::UniqueFd fd_;
  const base::UniqueFd wake_r_;
  const base::UniqueFd wake_w_;
  const std::string path_;
  std::atomic<bool> closed_{false};
};

// Fills addr for path; false when the path does not fit.
bool unixAddr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

errors::Result<std::unique_ptr<Conn>> UnixTransport::Dial(const std::string& path) {
  auto fail = [&](errors::Error cause) { return errors::Error::Wrap("ipc: dial unix " + base::Quote(path), cause); };
  sockaddr_un addr;
  if (!unixAddr(path, addr)) return fail(errors::Error::New("socket path too long or empty"));
  base::UniqueFd owned(sock::Open());
  if (!owned) return fail(errnoError("socket", errno));
  const int fd = owned.Get();
  // The connect itself never waits for the service to accept: on Linux a
  // blocking connect to a service whose backlog is full (alive but hung or
  // stopped) would wait forever, past every caller's deadline. Without
  // blocking it fails at once, as it does on macOS.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(errnoError("connect", errno));
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
    // Some kernels finish the connection later: wait for the outcome.
    struct pollfd pfd = {fd, POLLOUT, 0};
    int pr;
    do {
      pr = ::poll(&pfd, 1, -1);
    } while (pr < 0 && errno == EINTR);
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (pr < 0) {
      soerr = errno;
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) {
      soerr = errno;
    }
    rc = soerr == 0 ? 0 : -1;
    errno = soerr;
  }
  if (rc != 0) return fail(errnoError("connect", errno));
  if (::fcntl(fd, F_SETFL, flags) != 0) return fail(errnoError("connect", errno));
  // The link later carries sign-in tokens, and the fallback path lies in a
  // shared temporary directory: only a peer of our own user is the service.
  auto uid = sock::PeerUID(fd);
  if (!uid) return fail(uid.error());
  uid_t want = peer_uid ? *peer_uid : ::geteuid();
  if (*uid != want) {
    return fail(errors::Error::New("socket is served by uid " + std::to_string(*uid) +
                                   ", not by the current user (uid " + std::to_string(want) + ")"));
  }
  return std::unique_ptr<Conn>(new UnixConn(std::move(owned)));
}

errors::Result<std::unique_ptr<Listener>> UnixTransport::Listen(const std::string& path) {
  auto fail = [&](errors::Error cause) { return errors::Error::Wrap("ipc: listen unix " + base::Quote(path), cause); };
  sockaddr_un addr;
  if (!unixAddr(path, addr)) return fail(errors::Error::New("socket path too long or empty"));
  base::UniqueFd fd(sock::Open());
  if (!fd) return fail(errnoError("socket", errno));
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.Get(), 128) != 0) {
    return fail(errnoError("bind", errno));
  }
  auto wake = base::Pipe();
  if (!wake) {
    ::unlink(path.c_str());
    return fail(wake.error());
  }
  return std::unique_ptr<Listener>(
      new UnixListener(std::move(fd), std::move(wake->read), std::move(wake->write), path));
}

}  // namespace brinwex::ipc
