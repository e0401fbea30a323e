#include "platform/AllocatorPolicy.h"

#include <malloc.h>

namespace vantu {

namespace {

// The allocator's own ceiling for the mapping limit on 64-bit systems.
constexpr int kLargestHeapBlock = 32 << 20;
constexpr int kFreeTopKept = 128 << 20;

}  // namespace

void KeepFreedMemoryForReuse() {
  // Either setting alone turns off the growing limit; both are set.
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, kFreeTopKept);
}

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace vantu
