#include "text/process_memory.h"

#include <malloc.h>

namespace marrowleaf {

void ReturnLargeBlocksWhenFreed() {
  // The C library's own starting threshold, now fixed.
  constexpr int kLargeBlockBytes = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
}

}  // namespace marrowleaf
