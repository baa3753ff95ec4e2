// decodeB64 over arbitrary text, and the round trip of arbitrary bytes through the tests' encoder
// in each of the four forms.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../tests/support/base64_encode.h"
#include "sub/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)murn::decodeB64(bytes);
  if (bytes.empty()) return 0;
  for (bool urlSafe : {false, true}) {
    for (bool padded : {false, true}) {
      murn::Result<std::string> back =
          murn::decodeB64(murn::test::encodeB64(bytes, urlSafe, padded));
      if (!back || *back != bytes) std::abort();
    }
  }
  return 0;
}
