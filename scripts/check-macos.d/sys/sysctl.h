// macOS <sys/sysctl.h>, for scripts/check-macos: sysctl(3), with the names
// of the kern.* values the tree reads.
#pragma once

#include <stddef.h>
#include <sys/proc.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int sysctl(int* name, u_int namelen, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

// Top level: the kernel.
#define CTL_KERN 1

// Second level under CTL_KERN.
#define KERN_ARGMAX 1     // int: the largest argument list exec takes, in bytes
#define KERN_PROC 2       // struct kinfo_proc: of the processes a third level selects
#define KERN_PROCARGS2 3  // a process's argc, executable path and arguments

// Third level under KERN_PROC.
#define KERN_PROC_PID 1  // the one process whose pid is the fourth level

struct kinfo_proc {
  struct extern_proc kp_proc;  // the process
};

#ifdef __cplusplus
}
#endif
