// macOS <libproc.h>, for scripts/check-macos: proc_pidpath, the path of a
// process's executable.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// The size of a buffer that holds any path proc_pidpath gives.
#define PROC_PIDPATHINFO_MAXSIZE 4096

// The length of the path written to buffer, or 0 or less with errno set.
int proc_pidpath(int pid, void* buffer, uint32_t buffersize);

#ifdef __cplusplus
}
#endif
