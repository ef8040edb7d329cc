/*
 * Linux forms of the platform socket calls: socket and accept4 set close-on-exec atomically, send
 * passes MSG_NOSIGNAL so a closed peer gives EPIPE instead of a signal, and the peer's user id
 * comes from SO_PEERCRED.
 */
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>

#include "core/base/files.hpp"
#include "core/ipc/sock_platform.hpp"

namespace brinwex::ipc::sock {

int Open() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int Accept(int listen_fd) { return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC); }

ssize_t Send(int fd, const char* buf, size_t n) { return ::send(fd, buf, n, MSG_NOSIGNAL); }

errors::Result<uid_t> PeerUID(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return errors::Error::New("peer credentials: " + base::ErrnoText(errno));
  }
  return cred.uid;
}

}  // namespace brinwex::ipc::sock
