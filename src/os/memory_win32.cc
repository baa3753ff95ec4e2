#include "os/memory.h"

namespace murn {

void giveLargeBlocksBack() {
  // The Windows heap takes blocks this large from the system one by one already.
}

}  // namespace murn
