// <string.h> as macOS declares it, for scripts/check-macos: glibc's, after
// the check has hidden what macOS lacks (glibc's GNU strerror_r among it),
// and strerror(3)'s strerror_r, which returns 0 or an error number.
#pragma once

#include_next <string.h>

#ifdef __cplusplus
extern "C" {
#endif

int strerror_r(int errnum, char* strerrbuf, size_t buflen);

#ifdef __cplusplus
}
#endif
