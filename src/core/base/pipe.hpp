// A pipe whose two ends are owned and closed on exec from the start, so they
// never leak into a program started by another thread. Used wherever a
// thread is woken, a child reports back or output is captured. Failure is
// an errors::Error "pipe: <errno text>".
#pragma once

#include "core/base/unique_fd.hpp"
#include "core/errors/error.hpp"

namespace brinwex::base {

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

// pipe2 with O_CLOEXEC where the system has it (Linux), so the flag is set
// atomically; elsewhere (macOS) pipe followed by FD_CLOEXEC on both ends
// here, the one place that short gap exists.
errors::Result<PipeEnds> Pipe();

// Adds O_NONBLOCK to fd's status flags; false with errno on failure.
bool SetNonBlocking(int fd);

}  // namespace brinwex::base
