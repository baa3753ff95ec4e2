#include "os/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The C library's own heap: the sanitizers' builds put their allocator in its place.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define MURN_LIBC_HEAP 1
#include <malloc.h>
#endif

#include "support/other_platform.h"

namespace murn {
namespace {

// After a large block was freed, the next one below its size is still a block of its own, given
// back whole when it is freed, rather than a part of the heap that stays resident.
TEST(Memory, LargeBlocksStaySeparateAfterALargerOneWasFreed) {
#if defined(MURN_LIBC_HEAP)
  giveLargeBlocksBack();
  void* volatile big = std::malloc(8u << 20);
  std::free(big);  // the C library's own rule would raise its bound to 8 MiB here
  size_t before = mallinfo2().hblks;
  void* volatile block = std::malloc(1u << 20);
  EXPECT_EQ(mallinfo2().hblks, before + 1) << "the block was taken from the heap";
  std::free(block);
  EXPECT_EQ(mallinfo2().hblks, before) << "the block was not given back";
  giveLargeBlocksBack();  // again: nothing changes
  block = std::malloc(1u << 20);
  EXPECT_EQ(mallinfo2().hblks, before + 1);
  std::free(block);
#elif defined(__GLIBC__)
  // Under a sanitizer's allocator the call must still be harmless.
  giveLargeBlocksBack();
  void* volatile block = std::malloc(1u << 20);
  EXPECT_NE(block, nullptr);
  std::free(block);
#else
  giveLargeBlocksBack();
  SKIP_ON_THIS_PLATFORM("the Windows heap gives large blocks back by itself");
#endif
}

}  // namespace
}  // namespace murn
