/*
 * Closes descriptors for UniqueFd: Reset discards close errors, while Close reports them.
 */
#include "core/base/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace brinwex::base {

void UniqueFd::Reset(int fd) noexcept {
  int old = std::exchange(fd_, fd < 0 ? -1 : fd);
  if (old >= 0) {
    // close may change errno, so the caller's errno is restored.
    int saved = errno;
    ::close(old);
    errno = saved;
  }
}

int UniqueFd::Close() noexcept {
  int old = std::exchange(fd_, -1);
  if (old < 0) return 0;
  if (::close(old) == 0 || errno == EINTR) return 0;
  return errno;
}

}  // namespace brinwex::base
