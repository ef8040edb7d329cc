// The platform a file is compiled for, as brinwex's own macros, which every
// file tests instead of the compiler's: BRINWEX_OS_MACOS or BRINWEX_OS_LINUX
// (defined to 1 on that platform, not at all elsewhere), and
// BRINWEX_LIBC_GLIBC where the C library is glibc. A compile may name the
// platform itself (scripts/check-macos compiles the macOS code on Linux so).
#pragma once

#include <climits>  // defines __GLIBC__ on glibc

#if defined(BRINWEX_OS_MACOS) || defined(BRINWEX_OS_LINUX)
// Named by the compile.
#elif defined(__APPLE__)
#define BRINWEX_OS_MACOS 1
#elif defined(__linux__)
#define BRINWEX_OS_LINUX 1
#endif

#if defined(BRINWEX_OS_LINUX) && defined(__GLIBC__)
#define BRINWEX_LIBC_GLIBC 1
#endif
