// The base64 form of bytes, for tests and fuzz targets that make subscriptions and headers: the
// program itself only reads base64. Written apart from the program's decoder, so that a round
// trip through both checks the decoder against an encoder it does not share code with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace murn::test {

// `bytes` in the standard alphabet or the URL-safe one ("-_" for "+/"), with "=" padding or
// without.
inline std::string encodeB64(std::string_view bytes, bool urlSafe = false, bool padded = true) {
  std::string_view alphabet =
      urlSafe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
              : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                 uint8_t(bytes[i + 2]);
    for (int k = 3; k >= 0; --k) out.push_back(alphabet[(n >> (6 * k)) & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(n >> 6) & 63]);
    if (padded) out.append(rest == 2 ? "=" : "==");
  }
  return out;
}

}  // namespace murn::test
