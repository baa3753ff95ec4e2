// parseSubscriptionBody over arbitrary bytes: never fails, never crashes; every server it keeps is
// complete and the counts stay sane.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sub/subscription.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  murn::SubInfo info = murn::parseSubscriptionBody(body);
  if (info.Skipped < 0) std::abort();
  for (const murn::Server& s : info.Servers) {
    if (s.Host.empty() || s.Port < 1 || s.Port > 65535) std::abort();
  }
  return 0;
}
