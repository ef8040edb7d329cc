// How the program keeps the allocator from handing memory back to the
// kernel between frames. A frame builds and frees strings of a few hundred
// KiB on a large terminal; glibc's defaults give blocks that big their own
// mapping, or trim the heap's top once they are freed, so every frame
// faulted the same pages in again. Nothing here fails.
#pragma once

namespace brinwex::tui {

// Serves large blocks from the heap and trims it only past tens of MiB of
// free memory at its top. Once per process, before the first frame; safe to
// call again. Does nothing where the C library is not glibc (its allocator
// keeps freed memory already).
void KeepHeapBetweenFrames();

}  // namespace brinwex::tui
