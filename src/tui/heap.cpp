#include "tui/heap.hpp"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brinwex::tui {

void KeepHeapBetweenFrames() {
#if defined(__GLIBC__)
  // Setting either value also stops glibc from moving the thresholds on its
  // own as blocks come and go.
  constexpr int kMmapThreshold = 32 << 20;
  constexpr int kTrimThreshold = 64 << 20;
  (void)::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  (void)::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

}  // namespace brinwex::tui
