#include "core/token.h"

#include "os/random.h"

namespace murn {

std::string randToken() {
  unsigned char bytes[16];
  randomBytes(bytes, sizeof bytes);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace murn
