#include <malloc.h>

#include "os/memory.h"

namespace murn {

void giveLargeBlocksBack() {
#ifdef __GLIBC__
  // A bound set by hand stays where it is: the library no longer moves it.
  (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace murn
