// The few socket calls that differ between Linux and macOS, behind one
// small interface (sock_linux.cpp / sock_macos.cpp). Every descriptor is
// close-on-exec, and no write ever raises SIGPIPE: the process keeps the
// default SIGPIPE disposition for the programs it starts.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "core/errors/error.hpp"

namespace brinwex::ipc::sock {

// A unix-domain stream socket, or -1 with errno set.
int Open();
// accept() on a listening socket; the new descriptor gets the same
// properties as Open's. -1 with errno set on failure.
int Accept(int listen_fd);
// send() that reports EPIPE instead of raising SIGPIPE.
ssize_t Send(int fd, const char* buf, size_t n);
// The effective user id of the process at the other end of a connected
// unix socket.
errors::Result<uid_t> PeerUID(int fd);

}  // namespace brinwex::ipc::sock
