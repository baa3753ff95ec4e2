// The subscription's headers over arbitrary text: "Subscription-Userinfo" and "Profile-Title"
// never crash, overflow or read outside the text.
#include <cstdint>
#include <string_view>

#include "sub/subscription.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view header(reinterpret_cast<const char*>(data), size);
  murn::SubInfo info;
  murn::parseUserInfo(header, info);
  (void)murn::decodeTitle(header);
  return 0;
}
