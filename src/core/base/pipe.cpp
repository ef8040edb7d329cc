/*
 * Creates a pipe whose ends come back owned and close on exec, and adds O_NONBLOCK to a descriptor
 * on request.
 */
#include "core/base/pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/files.hpp"
#include "core/base/platform.hpp"

namespace brinwex::base {

errors::Result<PipeEnds> Pipe() {
  int fds[2];
#if defined(BRINWEX_OS_LINUX)
  if (::pipe2(fds, O_CLOEXEC) != 0) return errors::Error::New("pipe: " + ErrnoText(errno));
#else
  if (::pipe(fds) != 0) return errors::Error::New("pipe: " + ErrnoText(errno));
  for (int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      // errno is saved first because the closes may overwrite it; both ends are closed so none
      // leaks.
      const int err = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return errors::Error::New("pipe: " + ErrnoText(err));
    }
  }
#endif
  return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return (flags & O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace brinwex::base
