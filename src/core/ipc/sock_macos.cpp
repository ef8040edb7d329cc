/*
 * macOS forms of the platform socket calls. Here socket and accept take no close-on-exec flag, so
 * each new descriptor passes through prepare, which sets FD_CLOEXEC and SO_NOSIGPIPE afterwards,
 * and the peer's user id comes from getpeereid.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/files.hpp"
#include "core/base/unique_fd.hpp"
#include "core/ipc/sock_platform.hpp"

namespace brinwex::ipc::sock {

namespace {

// Close-on-exec and no SIGPIPE on write; closes fd and gives -1 on failure.
int prepare(int raw) {
  base::UniqueFd fd(raw);  // closing keeps errno
  if (!fd) return -1;
  int one = 1;
  if (::fcntl(fd.Get(), F_SETFD, FD_CLOEXEC) != 0 ||
      ::setsockopt(fd.Get(), SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one) != 0) {
    return -1;
  }
  return fd.Release();
}

}  // namespace

int Open() { return prepare(::socket(AF_UNIX, SOCK_STREAM, 0)); }

int Accept(int listen_fd) { return prepare(::accept(listen_fd, nullptr, nullptr)); }

// No send flag is needed: SO_NOSIGPIPE, set in prepare on every descriptor from Open or Accept,
// already turns a closed peer into EPIPE.
ssize_t Send(int fd, const char* buf, size_t n) { return ::send(fd, buf, n, 0); }

errors::Result<uid_t> PeerUID(int fd) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) {
    return errors::Error::New("peer credentials: " + base::ErrnoText(errno));
  }
  return uid;
}

}  // namespace brinwex::ipc::sock
