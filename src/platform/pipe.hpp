// A pipe whose ends are closed on exec, so they never leak into children
// other than the one they are meant for.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "core/base/unique_fd.hpp"

namespace brinwex::platform {

// Fills read_end and write_end; false with errno on failure.
inline bool MakeCloexecPipe(base::UniqueFd& read_end, base::UniqueFd& write_end) {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
#else
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  read_end.Reset(fds[0]);
  write_end.Reset(fds[1]);
  return true;
}

}  // namespace brinwex::platform
