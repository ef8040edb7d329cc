// <pthread.h> as macOS declares it, for scripts/check-macos: glibc's, after
// the check has hidden what macOS lacks (glibc's pthread_setname_np, which
// names any thread, among it), and macOS's pthread_setname_np, which names
// the calling thread.
#pragma once

#include_next <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

int pthread_setname_np(const char* name);

#ifdef __cplusplus
}
#endif
