/*
 * Strips line breaks and spaces, then runs one table-driven decoder up to four times over the same
 * text. A refused attempt leaves nothing behind and leads to the next. The two reverse tables are
 * built on the first call and shared read-only afterwards.
 */
#include "sub/base64.h"

#include <array>
#include <optional>

#include "util/strings.h"

namespace murn {
namespace {

constexpr std::string_view stdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::array<int8_t, 256> reverse(std::string_view alphabet) {
  std::array<int8_t, 256> r;
  r.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i)
    r[static_cast<unsigned char>(alphabet[i])] = int8_t(i);
  return r;
}

std::optional<std::string> decodeWith(std::string_view s, const std::array<int8_t, 256>& rev,
                                      bool padded) {
  size_t dataLen = s.size();
  if (padded) {
    if (s.size() % 4 != 0) return std::nullopt;
    size_t pad = 0;
    // At most two "=" are taken off; a third stays as data, and its table entry of -1 refuses the
    // text.
    while (pad < 2 && pad < dataLen && s[dataLen - 1] == '=') {
      --dataLen;
      ++pad;
    }
  }
  // What is left must be alphabet characters only, and may not end in a lone character.
  if (dataLen % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(dataLen / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < dataLen; ++i) {
    int8_t v = rev[static_cast<unsigned char>(s[i])];
    if (v < 0) return std::nullopt;
    // Old bits may shift out of the top, since at most six are still pending here. "TWE=" gives
    // 19, 22, 4: twelve bits yield 0x4D and leave four, then ten yield 0x61 and the last two are
    // dropped.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

Result<std::string> decodeB64(std::string_view text) {
  static const auto stdRev = reverse(stdAlphabet);
  static const auto urlRev = reverse(urlAlphabet);
  std::string compact;
  for (char c : trimSpace(text)) {
    if (c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
  }
  // Empty text passes here and gives an empty string, not an error.
  if (auto r = decodeWith(compact, stdRev, true)) return std::move(*r);
  if (auto r = decodeWith(compact, stdRev, false)) return std::move(*r);
  if (auto r = decodeWith(compact, urlRev, true)) return std::move(*r);
  if (auto r = decodeWith(compact, urlRev, false)) return std::move(*r);
  return fail("не base64");
}

}  // namespace murn
