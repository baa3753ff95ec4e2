// Base64 as subscriptions use it: the standard and the URL-safe alphabet, each with and without
// "=" padding. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace murn {

// Trims the text, drops every "\n", "\r" and " " inside it (tabs stay), then tries the standard
// alphabet padded, the standard alphabet unpadded, the URL-safe alphabet padded and the URL-safe
// alphabet unpadded, and returns the bytes of the first that accepts the whole text. A padded
// decoder needs correct padding, an unpadded one refuses "="; bits left over in the last character
// need not be zero. Error "не base64" when none accepts it.
[[nodiscard]] Result<std::string> decodeB64(std::string_view text);

}  // namespace murn
