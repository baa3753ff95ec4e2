#include "sub/core_values.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/byte_scan.h"
#include "util/url_chars.h"

namespace murn {

std::string_view utlsFingerprint(std::string_view fp) {
  if (fp.empty() || fp == "random" || fp == "randomized") return "chrome";
  return fp;
}

bool coreKnowsFingerprint(std::string_view fp) {
  // By length first: this runs for every TLS server of a subscription.
  switch (fp.size()) {
    case 2:
      return fp == "qq";
    case 3:
      return fp == "360" || fp == "ios";
    case 4:
      return fp == "edge";
    case 6:
      return fp == "chrome" || fp == "safari" || fp == "random";
    case 7:
      return fp == "firefox" || fp == "android";
    case 10:
      return fp == "randomized";
    default:
      return false;
  }
}

bool validRealityKey(std::string_view key) {
  // 32 bytes are 256 bits: 42 full characters of six bits and a 43rd carrying the last four.
  if (key.size() != 43) return false;
  // The bytes other than letters, digits, '-' and '_' (every byte from 0x80 among them).
  auto others = [](__m128i block) {
    __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('-')),
                                 _mm_cmpeq_epi8(block, _mm_set1_epi8('_')));
    __m128i fine =
        _mm_or_si128(_mm_or_si128(asciiLetters(block), bytesWithin(block, '0', '9')), marks);
    return ~static_cast<uint32_t>(_mm_movemask_epi8(fine)) & 0xffffu;
  };
  // Three blocks of sixteen cover the 43 bytes, the last overlapping the second.
  uint32_t found = 0;
  for (size_t at : {size_t{0}, size_t{16}, key.size() - 16}) {
    found |= others(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data() + at)));
  }
  return found == 0;
}

bool validShortId(std::string_view sid) {
  if (sid.size() % 2 != 0 || sid.size() > 16) return false;
  for (char c : sid) {
    if (hexValue(c) < 0) return false;
  }
  return true;
}

bool coreKnowsFlow(std::string_view flow) {
  return flow.empty() || flow == "xtls-rprx-vision";
}

}  // namespace murn
