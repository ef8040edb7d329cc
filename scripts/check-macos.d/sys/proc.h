// macOS <sys/proc.h>, for scripts/check-macos: the process state that
// sysctl(3)'s KERN_PROC reports in kinfo_proc.kp_proc.
#pragma once

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct extern_proc {
  pid_t p_pid;  // process identifier
  char p_stat;  // S* process status
};

// p_stat of a process that has exited and awaits collection by its parent.
#define SZOMB 1

#ifdef __cplusplus
}
#endif
