// A pipe whose ends are closed on exec, so they never leak into children
// other than the one they are meant for.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace brinwex::platform {

inline bool MakeCloexecPipe(int fds[2]) {
#if defined(__linux__)
  return ::pipe2(fds, O_CLOEXEC) == 0;
#else
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

}  // namespace brinwex::platform
