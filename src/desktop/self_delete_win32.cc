/*
 * Makes the shared path checks expect drive letters and backslashes.
 */
#include "desktop/self_delete.h"

namespace murn {

PathStyle hostPathStyle() {
  return PathStyle::windows;
}

}  // namespace murn
