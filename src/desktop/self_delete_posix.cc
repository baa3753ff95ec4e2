/*
 * Tells the shared folder checks to use POSIX path rules.
 */
#include "desktop/self_delete.h"

namespace murn {

PathStyle hostPathStyle() {
  return PathStyle::posix;
}

}  // namespace murn
