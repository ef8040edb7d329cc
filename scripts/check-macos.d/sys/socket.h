// <sys/socket.h> as macOS declares it, for scripts/check-macos: glibc's,
// after the check has hidden what macOS lacks, and setsockopt(2)'s
// SO_NOSIGPIPE.
#pragma once

#include_next <sys/socket.h>

// SOL_SOCKET level: a write to this socket whose peer is gone raises no
// SIGPIPE (int argument).
#define SO_NOSIGPIPE 1001
