#include "tui/heap.hpp"

#include "core/base/platform.hpp"

#if defined(BRINWEX_LIBC_GLIBC)
#include <malloc.h>
#endif

namespace brinwex::tui {

void KeepHeapBetweenFrames() {
#if defined(BRINWEX_LIBC_GLIBC)
  // Setting either value also stops glibc from moving the thresholds on its
  // own as blocks come and go.
  constexpr int kMmapThreshold = 32 << 20;
  constexpr int kTrimThreshold = 64 << 20;
  (void)::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  (void)::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

}  // namespace brinwex::tui
