// A pseudo-terminal pair for the tui tests that need a real terminal: both
// ends open on success (slave < 0 when the system would not make one),
// closed when it goes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace brinwex::testing {

struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
};

}  // namespace brinwex::testing
