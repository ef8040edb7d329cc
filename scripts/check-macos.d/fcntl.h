// <fcntl.h> as macOS declares it, for scripts/check-macos: glibc's, and
// open(2)'s and fcntl(2)'s names that only macOS has.
#pragma once

#include_next <fcntl.h>

// open(2): a descriptor only for event notification (kqueue's EVFILT_VNODE).
#define O_EVTONLY 0x40000000
// fcntl(2): flush the drive's own cache to the medium as well.
#define F_FULLFSYNC 1001
// fcntl(2): a write to this pipe or socket whose reader is gone raises no
// SIGPIPE (int argument: 1 on, 0 off).
#define F_SETNOSIGPIPE 1002
