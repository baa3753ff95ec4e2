/*
 * Passes the random bytes with an explicit length, so a zero byte cannot cut the token short.
 */
#include "core/token.h"

#include "os/random.h"
#include "util/strings.h"

namespace murn {

std::string randToken() {
  unsigned char bytes[16];
  randomBytes(bytes, sizeof bytes);
  return hexLower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace murn
