// <unistd.h> as macOS declares it, for scripts/check-macos: glibc's, after
// the check has hidden what macOS lacks, and getpeereid(3).
#pragma once

#include_next <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif

// The effective user and group of the peer of a connected Unix socket.
int getpeereid(int socket, uid_t* euid, gid_t* egid);

#ifdef __cplusplus
}
#endif
