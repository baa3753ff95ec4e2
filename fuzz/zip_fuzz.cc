// The zip reader over arbitrary bytes: a hostile archive only gives errors. No entry yields more
// bytes than it declares or than the cap.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t cap = 4 << 20;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  murn::Result<murn::ZipReader> zip = murn::ZipReader::open(bytes);
  if (!zip) return 0;
  (void)zip->findBaseName("sing-box.exe");
  for (const murn::ZipEntry& e : zip->entries()) {
    if (!zip->check(e, cap)) continue;
    uint64_t got = 0;
    murn::Status st = zip->extract(
        e,
        [&](std::string_view piece) -> murn::Status {
          if (piece.size() > 64 * 1024) std::abort();
          got += piece.size();
          return {};
        },
        cap);
    if (got > e.size || got > cap) std::abort();
    if (st && got != e.size) std::abort();
  }
  return 0;
}
